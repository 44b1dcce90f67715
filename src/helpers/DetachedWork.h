#pragma once
// Work on a thread that nobody waits for. A file on a hung mount, a name
// lookup or a server that never answers holds only that thread: the window
// goes on, and the program ends on time without it. The result goes back to
// its receiver's thread, unless the receiver has gone by then.

#include <QMetaObject>
#include <QObject>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

class TReplyBox {
public:
    explicit TReplyBox(QObject* receiver) : FReceiver(receiver) {}
    // The receiver goes: replies from now on are dropped. Call it before
    // the receiver is destroyed (its destructor does).
    void Close()
    {
        std::lock_guard lock(FMutex);
        FReceiver = nullptr;
    }
    // Runs fn on the receiver's thread; nothing when it is gone.
    template <typename F>
    void Post(F&& fn)
    {
        std::lock_guard lock(FMutex);
        // Under the lock: the receiver cannot go between the test and the
        // post, and an event posted to it is dropped with it.
        if (FReceiver)
            QMetaObject::invokeMethod(FReceiver, std::forward<F>(fn), Qt::QueuedConnection);
    }

private:
    std::mutex FMutex;
    QObject* FReceiver;
};

// work() on a detached thread, then done(result) on the receiver's thread.
template <typename R>
void RunDetached(std::shared_ptr<TReplyBox> box, std::function<R()> work, std::function<void(const R&)> done)
{
    std::thread([box = std::move(box), work = std::move(work), done = std::move(done)]() mutable {
        R result = work();
        box->Post([done = std::move(done), result = std::move(result)] { done(result); });
    }).detach();
}

// Jobs run one at a time, in order, on a detached thread that lives while
// there are jobs. Its owner never waits for it: on the owner's end the jobs
// not started are dropped, and the one under way finishes (or hangs) alone.
class TSerialWorker {
public:
    explicit TSerialWorker(QObject* receiver)
        : F(std::make_shared<TState>()), FBox(std::make_shared<TReplyBox>(receiver))
    {
    }
    ~TSerialWorker()
    {
        FBox->Close();
        std::lock_guard lock(F->Mutex);
        F->Jobs.clear();
    }
    TSerialWorker(const TSerialWorker&) = delete;
    TSerialWorker& operator=(const TSerialWorker&) = delete;

    // work() on the worker, then done(result) on the receiver's thread.
    template <typename R>
    void Run(std::function<R()> work, std::function<void(const R&)> done)
    {
        Queue([box = FBox, work = std::move(work), done = std::move(done)] {
            R result = work();
            box->Post([done, result = std::move(result)] {
                if (done)
                    done(result);
            });
        });
    }

    // Until every job has run (tests); false when ms passed first.
    bool WaitForDone(int ms)
    {
        std::unique_lock lock(F->Mutex);
        return F->Idle.wait_for(lock, std::chrono::milliseconds(ms), [this] { return F->Jobs.empty() && !F->Running; });
    }

private:
    struct TState {
        std::mutex Mutex;
        std::condition_variable Idle;
        std::deque<std::function<void()>> Jobs;
        bool Running = false;
    };

    void Queue(std::function<void()> job)
    {
        std::lock_guard lock(F->Mutex);
        F->Jobs.push_back(std::move(job));
        if (F->Running)
            return;
        F->Running = true;
        std::thread([state = F] {
            std::unique_lock lock(state->Mutex);
            while (!state->Jobs.empty()) {
                std::function<void()> job = std::move(state->Jobs.front());
                state->Jobs.pop_front();
                lock.unlock();
                job();
                lock.lock();
            }
            state->Running = false;
            state->Idle.notify_all();
        }).detach();
    }

    std::shared_ptr<TState> F;
    std::shared_ptr<TReplyBox> FBox;
};
