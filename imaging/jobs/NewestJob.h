#pragma once

#include <QObject>
#include <QPointer>

#include <QThreadPool>

#include <functional>
#include <memory>
#include <stop_token>

// One kind of background work where the newest request wins: starting a job asks the one
// before it to stop (its std::stop_token) and drops whatever that one still sends. Results are
// handed over on the main thread (where the receiver lives), in the order sent, and only
// while their job is the newest and not stopped; a receiver that has gone gets nothing.
// Nothing here ever waits.
class NewestJob {
public:
    // What a running job is given: its stop token, and the way to hand something over.
    class Run {
    public:
        std::stop_token stop;
        // Calls `deliver` on the receiver's thread, unless the job has been stopped or
        // replaced by then.
        void Send(std::function<void()> deliver) const;
        // The same for the job's last hand-over: the job counts as finished when it arrives.
        void SendLast(std::function<void()> deliver) const;

    private:
        friend class NewestJob;
        QPointer<QObject> receiver;
        std::shared_ptr<std::stop_source> source;
        std::shared_ptr<bool> running;
    };

    NewestJob(QObject* receiver, QThreadPool& pool);
    ~NewestJob(); // asks the running job to stop
    NewestJob(const NewestJob&) = delete;
    NewestJob& operator=(const NewestJob&) = delete;

    // Stops the job before and runs `work` on the pool (higher `priority` first).
    void Start(std::function<void(const Run&)> work, int priority = 0);

    // The usual shape: `work` computes a result on the pool, `done` takes it on the receiver's
    // thread. A stopped job's result is never taken.
    template <typename Result>
    void Start(std::function<Result(std::stop_token)> work, std::function<void(Result)> done,
               int priority = 0) {
        Start(
            [work = std::move(work), done = std::move(done)](const Run& run) {
                auto result = std::make_shared<Result>(work(run.stop));
                run.SendLast([done, result] { done(std::move(*result)); });
            },
            priority);
    }

    // Asks the running job to stop; nothing it sends arrives any more.
    void Stop();
    // A job was started and has neither finished nor been stopped (as seen from the receiver's
    // thread: its last delivery has not been handed over yet).
    bool Running() const;

private:
    QObject* receiver_;
    QThreadPool* pool_;
    std::shared_ptr<std::stop_source> current_;
    std::shared_ptr<bool> running_; // of the current job; read and written on the receiver's thread
};
