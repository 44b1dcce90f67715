#!/usr/bin/python3
"""The web page in a real browser against the real program.

Makes a program folder with the built program, two plans of today and the
page switched on (HTTPS, the program's own certificate); starts the program
with no display; drives Debian's headless chromium through chromedriver
(python3-selenium) at a phone's and a desktop's size: logs in, sees today's
bells, rings one by hand (heard on the sound server's default sink, recorded
with parec) and adds a plan, which the window's own list then holds.

With --shots DIR it also writes the pictures of the README there.
Exit 77 (skipped) when chromium, its driver, selenium or a sound server is
missing.
"""

import argparse
import base64
import datetime
import hashlib
import os
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time

SKIP = 77
PASSWORD = "校园铃声-2024"


def fail(text):
    print("FAIL: " + text, file=sys.stderr)
    sys.exit(1)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def password_hash(password, rounds=1000):
    # The stored form of the settings dialog: a low count keeps the test quick.
    salt = os.urandom(16)
    digest = hashlib.pbkdf2_hmac("sha256", password.encode(), salt, rounds)
    return "pbkdf2-sha256$%d$%s$%s" % (rounds, base64.b64encode(salt).decode(), base64.b64encode(digest).decode())


def spki_pin(cert_file):
    # The certificate pinned by its key, as chromium takes it: nothing else is accepted.
    key = subprocess.run(["openssl", "x509", "-in", cert_file, "-pubkey", "-noout"], check=True,
                         capture_output=True).stdout
    der = subprocess.run(["openssl", "pkey", "-pubin", "-outform", "der"], input=key, check=True,
                         capture_output=True).stdout
    return base64.b64encode(hashlib.sha256(der).digest()).decode()


class Recorder:
    """The default sink's monitor, 16-bit stereo at 44.1 kHz, from a moment on."""

    RATE = 44100

    def __init__(self, path):
        self.path = path
        self.proc = subprocess.Popen(["parec", "--device=@DEFAULT_MONITOR@", "--raw", "--format=s16le",
                                      "--rate=%d" % self.RATE, "--channels=2", path])
        self.started = time.monotonic()

    def stop(self):
        self.proc.send_signal(signal.SIGINT)
        try:
            self.proc.wait(5)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()

    def first_sound(self):
        """Seconds into the recording of the first loud 10 ms, or None.
        Where the recording starts in time is known only roughly."""
        with open(self.path, "rb") as f:
            data = f.read()
        frame = 4
        block = self.RATE // 100
        for start in range(0, len(data) // frame - block, block):
            chunk = struct.unpack_from("<%dh" % (block * 2), data, start * frame)
            if max(abs(v) for v in chunk) > 3000:
                return start / self.RATE
        return None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--web", required=True)
    parser.add_argument("--mkdb", required=True)
    parser.add_argument("--dbquery", required=True)
    parser.add_argument("--engine", required=True)
    parser.add_argument("--shots")
    args = parser.parse_args()
    if args.shots:
        os.makedirs(args.shots, exist_ok=True)

    try:
        from selenium import webdriver
        from selenium.webdriver.chrome.service import Service as ChromeService
        from selenium.webdriver.common.by import By
        from selenium.webdriver.support.ui import WebDriverWait
    except ImportError:
        print("python3-selenium missing")
        return SKIP
    for tool in ("chromium", "chromedriver", "parec", "sox", "lame", "openssl"):
        if not shutil.which(tool):
            print(tool + " missing")
            return SKIP
    if subprocess.run(["pactl", "info"], capture_output=True).returncode != 0:
        print("no sound server")
        return SKIP

    work = tempfile.mkdtemp(prefix="tpm-browser.")
    program = None
    recorder = None
    long_music = None
    drivers = []
    try:
        folder = os.path.join(work, "prog")
        os.makedirs(os.path.join(folder, "Data"))
        shutil.copy(args.program, os.path.join(folder, "TimingPlayMusic"))
        shutil.copy(args.web, os.path.join(folder, "TimingPlayMusic-web.so"))
        os.symlink(args.engine, os.path.join(folder, "Data", "orvel.so"))
        subprocess.run([args.mkdb, folder], check=True, capture_output=True)
        music = os.path.join(work, "bell.mp3")
        subprocess.run("sox -q -V1 -n -r 44100 -c 2 -t wav - synth 20 sine 660 vol 0.5 | lame --quiet -b 64 - " + music,
                       shell=True, check=True)

        def query(sql):
            return subprocess.run([args.dbquery, folder, sql], check=True, capture_output=True,
                                  text=True).stdout

        later = datetime.datetime.now() + datetime.timedelta(hours=2)
        if later.date() != datetime.date.today():
            later = datetime.datetime.combine(datetime.date.today(), datetime.time(23, 58))
        rows = [("上课铃", later.strftime("%H:%M:%S"), (later + datetime.timedelta(seconds=30)).strftime("%H:%M:%S")),
                ("下课铃", "23:59:00", "23:59:30")]
        if args.shots:
            # A school's morning for the pictures: the eye exercises begin
            # while the break's music still plays, and wait behind it.
            long_music = os.path.join(work, "课间操.mp3")
            subprocess.run("sox -q -V1 -n -r 22050 -c 1 -t wav - synth 1200 sine 440 vol 0.3 | lame --quiet -b 32 - "
                           + long_music, shell=True, check=True)
            rows += [("早读", "07:30:00", "07:30:20"), ("第一节上课", "08:00:00", "08:00:20"),
                     ("第一节下课", "08:45:00", "08:45:20"), ("课间操", "09:30:00", "09:50:00"),
                     ("眼保健操", "09:45:00", "09:50:00"), ("放学", "17:30:00", "17:30:20")]
        for name, begin, end in rows:
            query("insert into tb_Plan (PlanType, Status, PlanName, PlayDate, BeginTime, EndTime, MusicUrl,"
                  " LimitBeginDate, LimitEndDate) values ('每天定时播放', '已启用', '%s', '每天', '%s', '%s', '%s',"
                  " '无限制', '无限制')" % (name, begin, end, long_music if name == "课间操" else music))
        port = free_port()
        with open(os.path.join(folder, "Data", "Config.ini"), "w") as f:
            f.write("[Remote]\nEnabled=-1\nPort=%d\nLocalHttp=0\nPasswordHash=%s\n" % (port, password_hash(PASSWORD)))

        home = os.path.join(work, "home")
        os.makedirs(home)
        env = dict(os.environ, QT_QPA_PLATFORM="offscreen", HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
                   XDG_DATA_HOME=os.path.join(home, ".local/share"))
        program = subprocess.Popen([os.path.join(folder, "TimingPlayMusic")], env=env)
        cert = os.path.join(folder, "Data", "Remote.crt")
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            if os.path.exists(cert):
                try:
                    socket.create_connection(("127.0.0.1", port), 1).close()
                    break
                except OSError:
                    pass
            if program.poll() is not None:
                fail("the program ended with %s" % program.returncode)
            time.sleep(0.2)
        else:
            fail("the page did not come up")
        pin = spki_pin(cert)
        base = "https://127.0.0.1:%d/" % port

        for label, width, height, at in (("phone", 390, 844, "12:00"), ("desktop", 1280, 900, "12:10")):
            options = webdriver.ChromeOptions()
            options.binary_location = shutil.which("chromium")
            for a in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                      "--user-data-dir=" + os.path.join(work, "chrome-" + label),
                      "--ignore-certificate-errors-spki-list=" + pin, "--window-size=%d,%d" % (width, height),
                      "--lang=zh-CN", "--force-device-scale-factor=1"):
                options.add_argument(a)
            service = ChromeService(executable_path=shutil.which("chromedriver"))
            driver = webdriver.Chrome(options=options, service=service)
            drivers.append(driver)
            driver.set_window_size(width, height)
            wait = WebDriverWait(driver, 30)
            driver.get(base)
            wait.until(lambda d: d.find_element(By.ID, "password").is_displayed())
            if args.shots and label == "phone":
                driver.save_screenshot(os.path.join(args.shots, "remote-login.png"))
            driver.find_element(By.ID, "password").send_keys(PASSWORD)
            driver.find_element(By.ID, "loginButton").click()
            wait.until(lambda d: "上课铃" in d.find_element(By.ID, "today").text)
            today = driver.find_element(By.ID, "today").text
            if "下课铃" not in today:
                fail("%s: today's bells lack 下课铃: %s" % (label, today))

            # A bell by hand, heard on the sink.
            recorder = Recorder(os.path.join(work, "rec-%s.raw" % label))
            time.sleep(2.5)  # the null sink renders ahead until it is listened to
            ring = [b for b in driver.find_elements(By.CSS_SELECTOR, "#today li .acts button")][0]
            ring.click()
            wait.until(lambda d: "上课铃" in d.find_element(By.ID, "nowPlaying").text)
            time.sleep(2)
            if args.shots:
                driver.save_screenshot(os.path.join(args.shots, "remote-%s.png" % label))
            recorder.stop()
            heard = recorder.first_sound()
            recorder = None
            if heard is None:
                fail("%s: the bell rung from the page was not heard" % label)
            if heard < 1.0:
                fail("%s: sound before the bell was rung (%.2f s into the recording)" % (label, heard))
            print("%s: the bell rung from the page was heard" % label)
            driver.find_element(By.ID, "btnStop").click()
            wait.until(lambda d: "没有正在播放" in d.find_element(By.ID, "nowPlaying").text)

            # A plan added in the page's editor.
            name = "午休铃" + label
            driver.find_element(By.CSS_SELECTOR, '[data-tab="plans"]').click()
            driver.find_element(By.CSS_SELECTOR, '.kinds button[data-kind="1"]').click()
            driver.find_element(By.ID, "addPlan").click()
            driver.find_element(By.ID, "fName").send_keys(name)
            driver.find_element(By.ID, "fMusic").send_keys(music)
            driver.find_element(By.ID, "fBegin").send_keys(at)
            driver.find_element(By.ID, "fEnd").send_keys(at + ":30")
            driver.find_element(By.ID, "editorOk").click()
            try:
                wait.until(lambda d: name in d.find_element(By.ID, "plans").text)
            except Exception:
                fail("%s: the plan added is not listed; the editor says %r, the page %r" % (
                    label, driver.find_element(By.ID, "editorMessage").text, driver.find_element(By.ID, "message").text))
            if args.shots and label == "desktop":
                driver.save_screenshot(os.path.join(args.shots, "remote-plans.png"))
            stored = query("select BeginTime, EndTime from tb_Plan where PlanName = '%s'" % name).strip()
            if stored != "%s:00\t%s:30" % (at, at):
                fail("%s: the plan added is stored as %r" % (label, stored))
            driver.quit()
            drivers.remove(driver)

        status = subprocess.run([os.path.join(folder, "TimingPlayMusic"), "--status"], env=env, capture_output=True,
                                text=True)
        if status.returncode != 0 or "网页远程控制: 已开启" not in status.stdout:
            fail("--status: %s %s" % (status.stdout, status.stderr))
        with open(os.path.join(folder, "Data", "Remote.log"), encoding="utf-8") as f:
            log = f.read()
        for change in ("127.0.0.1  立即播放“上课铃”", "127.0.0.1  添加“午休铃phone”", "127.0.0.1  添加“午休铃desktop”"):
            if change not in log:
                fail("the log of changes lacks %s:\n%s" % (change, log))
        print("ok")
        return 0
    finally:
        for d in drivers:
            try:
                d.quit()
            except Exception:
                pass
        if recorder:
            recorder.stop()
        if program and program.poll() is None:
            program.terminate()
            try:
                program.wait(15)
            except subprocess.TimeoutExpired:
                program.kill()
                program.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
