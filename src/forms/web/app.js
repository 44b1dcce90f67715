'use strict';
// The remote page: logs in, shows what the window shows (read again every
// two seconds), and sends the window's own commands with the session's token.
(() => {
  const $ = (id) => document.getElementById(id);
  const KIND_NAMES = ['一次性', '每天', '每周', '每月'];
  let csrf = '';
  let state = null;
  let plans = null;
  let plansVersion = -1;
  let kind = 2;
  let timer = 0;
  let editing = null;       // the plan being changed, or null for a new one
  let armed = '';           // the inputs whose warnings were shown: a second press saves

  function el(tag, cls, text) {
    const e = document.createElement(tag);
    if (cls) e.className = cls;
    if (text !== undefined) e.textContent = text;
    return e;
  }

  async function api(path, body) {
    const init = { credentials: 'same-origin', headers: {} };
    if (body !== undefined) {
      init.method = 'POST';
      init.headers['Content-Type'] = 'application/json';
      init.headers['X-CSRF-Token'] = csrf;
      init.body = JSON.stringify(body);
    }
    const r = await fetch(path, init);
    let data = {};
    try { data = await r.json(); } catch (e) { data = {}; }
    if (r.status === 401 && path !== '/api/login') { showLogin(data.error || '请先登录'); throw new Error('login'); }
    return { status: r.status, data };
  }

  function say(text, error) {
    const m = $('message');
    m.textContent = text || '';
    m.classList.toggle('error', !!error);
  }

  function showLogin(text) {
    clearInterval(timer);
    timer = 0;
    $('app').hidden = true;
    $('login').hidden = false;
    $('loginMessage').textContent = text || '';
    $('password').focus();
  }

  function showApp() {
    $('login').hidden = true;
    $('app').hidden = false;
    poll();
    if (!timer) timer = setInterval(poll, 2000);
  }

  async function poll() {
    try {
      const r = await api('/api/state');
      if (r.status !== 200) return;
      state = r.data;
      render();
      if (state.plansVersion !== plansVersion) loadPlans();
    } catch (e) { /* shown by api() */ }
  }

  async function loadPlans() {
    const r = await api('/api/plans');
    if (r.status !== 200) return;
    plans = r.data;
    plansVersion = plans.version;
    const list = $('musicList');
    list.replaceChildren(...plans.music.map((m) => { const o = el('option'); o.value = m; return o; }));
    renderPlans();
  }

  function render() {
    const [date, time] = state.now.split(' ');
    $('date').textContent = date + ' ' + state.weekday;
    $('time').textContent = time;
    $('next').textContent = state.next ? state.next.name + '  ' + state.next.time : '—';
    $('planEnd').textContent = state.shown.planEnd;
    $('length').textContent = state.shown.length;
    $('remaining').textContent = state.shown.remaining;
    $('btnPlay').disabled = !state.buttons.play;
    $('btnPause').disabled = !state.buttons.pause;
    $('btnStop').disabled = !state.buttons.stop;
    const playing = state.queue.find((q) => q.status === '正在播放');
    $('nowPlaying').textContent = playing ? playing.name + '（' + playing.kind + '）' : '没有正在播放的计划';
    $('queue').replaceChildren(...state.queue.map((q) => {
      const li = el('li');
      li.append(el('span', 't', q.begin.slice(11) + ' - ' + q.end.slice(11)), el('span', 'n', q.name),
                el('span', q.status === '正在播放' ? '' : 'off', q.status), el('span', 'm', q.music));
      return li;
    }));
    if (!state.queue.length) $('queue').append(el('li', 'off', '队列是空的'));

    const t = state.today;
    $('todayInfo').textContent = t.date + '，' + t.starts + ' 个计划' + (t.collisions ? '，' + t.collisions + ' 个时间重叠' : '');
    $('today').replaceChildren(...t.entries.map((x) => {
      const li = el('li', 'k' + x.kind);
      const off = x.state !== 'starts';
      li.append(el('span', 't' + (off ? ' off' : ''), x.begin + ' - ' + x.end),
                el('span', 'n' + (off ? ' off' : ''), x.name));
      if (x.state === 'disabled') li.append(el('span', 'off', '已禁用'));
      if (x.state === 'noplay') li.append(el('span', 'off', '节假日禁播（' + x.noPlay + '）'));
      if (x.verdict) li.append(el('span', 'late', x.verdict));
      const acts = el('span', 'acts');
      const ring = el('button', '', '立即播放');
      ring.addEventListener('click', () => command({ action: 'play-now', kind: x.kind, id: x.id }));
      acts.append(ring);
      li.append(acts, el('span', 'm', KIND_NAMES[x.kind] + ' · ' + x.music));
      return li;
    }));
    if (!t.entries.length) $('today').append(el('li', 'off', '今天没有计划'));

    $('log').replaceChildren(...state.log.map((x) => {
      const li = el('li');
      li.append(el('span', 't', x.time.slice(11)), el('span', 'n', x.name), el('span', x.bad ? 'bad' : '', x.status));
      if (x.reason) li.append(el('span', 'bad', x.reason));
      li.append(el('span', 'm', x.kind + ' · ' + x.begin + ' - ' + x.end + ' · ' + x.music));
      return li;
    }));
    if (!state.log.length) $('log').append(el('li', 'off', '今天还没有运行记录'));
  }

  function renderPlans() {
    if (!plans) return;
    document.querySelectorAll('.kinds button').forEach((b) => b.classList.toggle('on', +b.dataset.kind === kind));
    const list = plans.kinds[kind].plans;
    $('plans').replaceChildren(...list.map((p) => {
      const li = el('li', 'k' + kind);
      const enabled = p.status !== '已禁用';
      li.append(el('span', 't', p.begin + ' - ' + p.end), el('span', 'n', p.name),
                el('span', enabled ? '' : 'bad', p.status), el('span', 'off', p.playDate));
      if (p.next) li.append(el('span', /晚|不会/.test(p.next) ? 'late' : 'off', '下次 ' + p.next));
      const acts = el('span', 'acts');
      const add = (text, fn) => { const b = el('button', '', text); b.addEventListener('click', fn); acts.append(b); };
      add('立即播放', () => command({ action: 'play-now', kind, id: p.id }));
      add(enabled ? '禁用' : '启用', () => command({ action: enabled ? 'disable' : 'enable', kind, id: p.id }));
      add('修改', () => openEditor(p));
      add('删除', () => {
        if (confirm('即将删除计划“' + p.name + '”（' + p.begin + ' - ' + p.end + '）。\n可在程序窗口中用 Ctrl+Z 撤销。'))
          command({ action: 'delete', kind, id: p.id });
      });
      li.append(acts, el('span', 'm', p.music + (p.limitBegin !== '无限制' ? ' · ' + p.limitBegin + '~' + p.limitEnd : '')));
      return li;
    }));
    if (!list.length) $('plans').append(el('li', 'off', '没有' + KIND_NAMES[kind] + '计划'));
  }

  async function command(body) {
    try {
      const r = await api('/api/command', body);
      say(r.data.text || r.data.error || '', !r.data.ok);
      poll();
      return r.data;
    } catch (e) { return null; }
  }

  // ---- the editor
  function today() { return state ? state.now.slice(0, 10) : ''; }

  function openEditor(p) {
    editing = p;
    armed = '';
    const adding = !p;
    $('editorTitle').textContent = (adding ? '添加：' : '修改：') + KIND_NAMES[kind] + '定时播放';
    $('editorOk').textContent = adding ? '添加' : '修改';
    $('rowDate').hidden = kind !== 0;
    $('rowDays').hidden = kind !== 2;
    $('rowDay').hidden = kind !== 3;
    const days = $('rowDays').querySelectorAll('input');
    $('fName').value = p ? p.name : '';
    $('fMusic').value = p ? p.music : '';
    $('fBegin').value = p ? p.begin : '';
    $('fEnd').value = p ? p.end : '';
    $('fDate').value = p && kind === 0 ? p.playDate : today();
    const chars = '一二三四五六日';
    days.forEach((d, i) => { d.checked = p ? p.playDate.includes(chars[i]) : i < 5; });
    const m = p && kind === 3 ? parseInt(p.playDate.replace(/\D+/g, ''), 10) : 1;
    $('fDay').value = String(m || 1);
    const limited = !!p && p.limitBegin !== '无限制';
    $('fLimit').checked = limited;
    $('fLimitBegin').value = limited ? p.limitBegin : today();
    $('fLimitEnd').value = limited ? p.limitEnd : today();
    $('rowLimit').hidden = !limited;
    $('editorMessage').textContent = '';
    $('editorMessage').classList.remove('error');
    $('editor').showModal();
    $('fName').focus();
  }

  function gather() {
    const days = [...$('rowDays').querySelectorAll('input')].filter((d) => d.checked).map((d) => +d.value);
    return {
      kind, id: editing ? editing.id : '', name: $('fName').value, playDate: $('fDate').value, days,
      day: +$('fDay').value, music: $('fMusic').value, begin: $('fBegin').value, end: $('fEnd').value,
      limit: $('fLimit').checked, limitBegin: $('fLimitBegin').value, limitEnd: $('fLimitEnd').value,
    };
  }

  async function save() {
    const plan = gather();
    const signature = JSON.stringify(plan);
    plan.confirm = armed === signature;
    const msg = $('editorMessage');
    let r;
    try { r = await api('/api/command', { action: 'save', plan }); } catch (e) { return; }
    const d = r.data;
    if (d.ok) {
      $('editor').close();
      say(d.text);
      armed = '';
      poll();
      return;
    }
    msg.classList.add('error');
    if (d.extra && d.extra.warnings) {
      // The editors' warnings: a second press saves all the same; a plan
      // that would not sound at all is saved only on a yes.
      if (d.extra.silent) {
        if (confirm('“' + plan.name + '”：' + d.text + '。\n选择【确定】仍然保存，选择【取消】回去修改。')) {
          armed = signature;
          save();
        } else {
          msg.textContent = '提示: ' + d.text + '。';
        }
        return;
      }
      armed = signature;
      msg.textContent = '提示: ' + d.text + '。再按【' + $('editorOk').textContent + '】仍然保存。';
      return;
    }
    armed = '';
    msg.textContent = '提示: ' + (d.text || d.error || '保存失败');
    const field = d.extra && d.extra.field;
    const map = { name: 'fName', music: 'fMusic', begin: 'fBegin', end: 'fEnd', playDate: 'fDate' };
    if (field && map[field]) $(map[field]).focus();
  }

  // ---- wiring
  document.addEventListener('DOMContentLoaded', async () => {
    const day = $('fDay');
    for (let i = 1; i <= 31; i++) { const o = el('option', '', String(i)); o.value = String(i); day.append(o); }
    $('loginForm').addEventListener('submit', async (ev) => {
      ev.preventDefault();
      const r = await api('/api/login', { password: $('password').value });
      $('password').value = '';
      if (r.status === 200) { csrf = r.data.csrf; showApp(); }
      else $('loginMessage').textContent = r.data.error || '登录失败';
    });
    $('logout').addEventListener('click', async () => {
      try { await api('/api/logout', {}); } catch (e) { /* gone already */ }
      csrf = '';
      showLogin('已退出登录');
    });
    document.querySelectorAll('[data-action]').forEach((b) =>
      b.addEventListener('click', () => command({ action: b.dataset.action })));
    document.querySelectorAll('[data-tab]').forEach((b) => b.addEventListener('click', () => {
      document.querySelectorAll('[data-tab]').forEach((x) => x.setAttribute('aria-selected', x === b ? 'true' : 'false'));
      document.querySelectorAll('.tab').forEach((t) => { t.hidden = t.id !== 'tab-' + b.dataset.tab; });
    }));
    document.querySelectorAll('.kinds button').forEach((b) => b.addEventListener('click', () => {
      kind = +b.dataset.kind;
      renderPlans();
    }));
    $('addPlan').addEventListener('click', () => openEditor(null));
    $('editorOk').addEventListener('click', save);
    $('editorCancel').addEventListener('click', () => $('editor').close());
    $('fLimit').addEventListener('change', () => { $('rowLimit').hidden = !$('fLimit').checked; });
    $('editorForm').addEventListener('input', () => { $('editorMessage').textContent = ''; });
    // A session that is still open (a reload of the page) goes on.
    try {
      const r = await fetch('/api/session', { credentials: 'same-origin' });
      if (r.status === 200) { csrf = (await r.json()).csrf; showApp(); return; }
    } catch (e) { /* not logged in */ }
    showLogin('');
  });
})();
