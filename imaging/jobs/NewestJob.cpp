#include "NewestJob.h"

#include <QCoreApplication>
#include <QMetaObject>

void NewestJob::Run::Send(std::function<void()> deliver) const {
    // Queued to the application object, which outlives every receiver: the receiver itself may
    // be going away on its own thread meanwhile, and is only looked at there.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [receiver = receiver, source = source, deliver = std::move(deliver)] {
            if (receiver && !source->stop_requested()) {
                deliver();
            }
        },
        Qt::QueuedConnection);
}

void NewestJob::Run::SendLast(std::function<void()> deliver) const {
    Send([running = running, deliver = std::move(deliver)] {
        *running = false;
        deliver();
    });
}

NewestJob::NewestJob(QObject* receiver, QThreadPool& pool) : receiver_(receiver), pool_(&pool) {}

NewestJob::~NewestJob() {
    Stop();
}

void NewestJob::Start(std::function<void(const Run&)> work, int priority) {
    Stop();
    current_ = std::make_shared<std::stop_source>();
    running_ = std::make_shared<bool>(true);
    Run run;
    run.stop = current_->get_token();
    run.receiver = receiver_;
    run.source = current_;
    run.running = running_;
    pool_->start(
        [work = std::move(work), run, running = running_] {
            work(run);
            // After everything the job sent: it has finished once this arrives.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [running] { *running = false; },
                Qt::QueuedConnection);
        },
        priority);
}

void NewestJob::Stop() {
    if (current_) {
        current_->request_stop();
        *running_ = false;
    }
}

bool NewestJob::Running() const {
    return running_ && *running_;
}
