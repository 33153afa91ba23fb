#include "WorkerPools.h"

#include <malloc.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

int WorkerThreads() {
    bool ok = false;
    const int wanted = qEnvironmentVariableIntValue("JPEGQUALITY_THREADS", &ok);
    return ok && wanted > 0 ? wanted : std::max(1, QThread::idealThreadCount());
}

namespace {

// The pools' work ended when the application object goes: a job still running then (one no
// stop reaches inside a library, such as Butteraugli) must not outlive the statics it uses,
// which the program's end destroys after that. The program waits, bounded, before this.
void WaitForEveryPool() {
    BatchPool().waitForDone();
    GeneralPool().waitForDone();
    CurvePool().waitForDone();
}
void WaitAtTheEnd() {
    static const bool registered = (qAddPostRoutine(WaitForEveryPool), true);
    (void)registered;
}

// All cores but one, at idle priority (SCHED_IDLE on Linux).
struct SpareCoresPool : QThreadPool {
    SpareCoresPool() {
        setMaxThreadCount(std::max(1, WorkerThreads() - 1));
        setThreadPriority(QThread::IdlePriority);
        WaitAtTheEnd();
    }
};

} // namespace

QThreadPool& GeneralPool() {
    // Not Qt's global pool: Qt runs parts of painting (smooth scaling, format conversion) on
    // that one and waits for them, so the window would wait behind our long jobs.
    static QThreadPool pool;
    static const bool sized = (pool.setMaxThreadCount(WorkerThreads()), WaitAtTheEnd(), true);
    (void)sized;
    return pool;
}

QThreadPool& CurvePool() {
    static SpareCoresPool pool;
    return pool;
}

QThreadPool& BatchPool() {
    static SpareCoresPool pool;
    return pool;
}

QThreadPool& CallingThreadOnly() {
    static QThreadPool pool;
    static const bool empty = (pool.setMaxThreadCount(0), true);
    (void)empty;
    return pool;
}

bool HasNoThreads(const QThreadPool& pool) {
    return pool.maxThreadCount() < 1;
}

namespace {

// Shared by the caller and its helpers; a helper that starts after the last item was taken
// touches nothing but the counters.
struct ParallelItems {
    const std::function<void(int)>* item = nullptr; // valid while items are left undone
    int count = 0;
    std::atomic<int> next{0};
    std::atomic<int> done{0};

    // Takes and runs items until none is left.
    void Work() {
        for (int i = next.fetch_add(1); i < count; i = next.fetch_add(1)) {
            (*item)(i);
            if (done.fetch_add(1, std::memory_order_acq_rel) + 1 == count) {
                done.notify_all();
            }
        }
    }
};

} // namespace

void ParallelFor(int count, const std::function<void(int)>& item, QThreadPool& pool) {
    if (count <= 0) {
        return;
    }
    auto items = std::make_shared<ParallelItems>();
    items->item = &item;
    items->count = count;
    const int helpers = std::min(count - 1, pool.maxThreadCount());
    for (int h = 0; h < helpers; ++h) {
        pool.start([items] { items->Work(); }, 1); // ahead of whole jobs waiting in the queue
    }
    items->Work();
    // Whatever is still undone is running on a helper right now.
    for (int done = items->done.load(); done < count; done = items->done.load()) {
        items->done.wait(done);
    }
}

struct PoolTasks::Count {
    std::mutex mutex;
    std::condition_variable ended;
    int running = 0;
};

PoolTasks::PoolTasks(QThreadPool& pool) : pool_(pool), count_(std::make_shared<Count>()) {}

PoolTasks::~PoolTasks() {
    Wait();
}

void PoolTasks::Start(std::function<void()> task, bool ahead) {
    if (HasNoThreads(pool_)) { // Qt would still start a thread of its own
        task();
        return;
    }
    {
        const std::lock_guard lock(count_->mutex);
        ++count_->running;
    }
    pool_.start(
        [count = count_, task = std::move(task)] {
            task();
            const std::lock_guard lock(count->mutex);
            if (--count->running == 0) {
                count->ended.notify_all();
            }
        },
        ahead ? 1 : 0);
}

void PoolTasks::Wait() {
    std::unique_lock lock(count_->mutex);
    count_->ended.wait(lock, [this] { return count_->running == 0; });
}

bool WaitForWorkerPools(int milliseconds) {
    const QDeadlineTimer deadline(milliseconds);
    const auto left = [&deadline] { return int(std::max<qint64>(0, deadline.remainingTime())); };
    return BatchPool().waitForDone(left()) && GeneralPool().waitForDone(left()) &&
           CurvePool().waitForDone(left());
}

void GiveLargeBuffersBack() {
    // A fixed threshold also stops the library from raising it as large buffers are freed.
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
}
