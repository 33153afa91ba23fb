#pragma once

#include <QThreadPool>

#include <functional>
#include <memory>

// The threads background work runs on. Every pool's size comes from WorkerThreads(): the
// cores this process may use, or JPEGQUALITY_THREADS when it is set (the tests run once with
// 1, as on a one-CPU machine). Nothing that runs on a pool ever waits for work queued behind
// it: ParallelFor below only waits for items other threads are already running.

int WorkerThreads();

// Buffers of a megabyte and more are mapped from the system for each use and given back when
// freed. Otherwise the C library keeps freed large buffers in the heap of the thread that freed
// them, and a pool's threads, each with its own heap, hold a large picture's passing buffers
// many times over (a 24 MP score search: 400 MB where 270 are in use). Called once at the start
// of a program, before its threads.
void GiveLargeBuffersBack();

// The program's own pool, sized from WorkerThreads() when first asked for: reading, the figures,
// previews, saving, and the helpers of ParallelFor.
QThreadPool& GeneralPool();

// The quality curve's own pool: all cores but one, at idle priority, so that the shown
// quality's figures and the window keep theirs. The batch window's curves and figures too.
QThreadPool& CurvePool();

// The files of a batch, one a thread, each waiting for the curve or figures it asks of another
// pool (never of this one): all cores but one at idle priority, as the curve's.
QThreadPool& BatchPool();

// A pool without threads: work given to ParallelFor with it runs on the calling thread alone
// (a batch's file, whose neighbours keep the other cores busy).
QThreadPool& CallingThreadOnly();
// Whether `pool` has no threads of its own (CallingThreadOnly, or any pool set to none): the
// work given to it runs on the calling thread.
bool HasNoThreads(const QThreadPool& pool);

// Runs item(0) .. item(count - 1), each once, on the calling thread and on whichever of
// `pool`'s threads are free to help, and returns when all are done. The caller takes items
// itself until none is left, then waits only for the items helpers have already taken, so it
// finishes whatever the pool is busy with (a pool of one thread included). Items should be
// of similar size; the first ones are taken first.
void ParallelFor(int count, const std::function<void(int)>& item, QThreadPool& pool);

// Tasks started on a shared pool and waited for by the thread that started them (never one of
// that pool's), without waiting for anything else the pool runs. With a pool of no threads
// (CallingThreadOnly), each task runs on the calling thread as it is started.
class PoolTasks {
public:
    explicit PoolTasks(QThreadPool& pool);
    ~PoolTasks(); // waits
    PoolTasks(const PoolTasks&) = delete;
    PoolTasks& operator=(const PoolTasks&) = delete;

    // `ahead`: before the whole jobs waiting in the pool's queue, as ParallelFor's helpers (a part
    // of the work the caller is doing now).
    void Start(std::function<void()> task, bool ahead = false);
    // Returns once every task started has ended.
    void Wait();

private:
    struct Count;
    QThreadPool& pool_;
    std::shared_ptr<Count> count_; // shared with the tasks, which may end after Wait returns
};

// Waits at most `milliseconds` for every pool's work to end (at the program's end, once all
// jobs were asked to stop). False when some is still running.
bool WaitForWorkerPools(int milliseconds);
