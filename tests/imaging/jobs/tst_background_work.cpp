#include "NewestJob.h"
#include "WorkerPools.h"

#include <QtTest>

#include <atomic>
#include <memory>
#include <semaphore>
#include <vector>

// Background work: the newest request wins, the older is stopped, and nothing waits on work
// queued behind it, whatever the pool's size.
class TestBackgroundWork : public QObject {
    Q_OBJECT

private slots:
    void newestWins_data() {
        QTest::addColumn<int>("jobs");          // started one after the other, all running at once
        QTest::addColumn<bool>("stopAfter");    // Stop() after the last Start
        QTest::addColumn<bool>("receiverGone"); // the receiver deleted before anything arrives
        QTest::addColumn<QList<int>>("delivered");
        QTest::newRow("one job") << 1 << false << false << QList<int>{0};
        QTest::newRow("the newer of two") << 2 << false << false << QList<int>{1};
        QTest::newRow("the newest of five") << 5 << false << false << QList<int>{4};
        QTest::newRow("stopped") << 2 << true << false << QList<int>{};
        QTest::newRow("receiver gone") << 1 << false << true << QList<int>{};
    }
    void newestWins() {
        QFETCH(int, jobs);
        QFETCH(bool, stopAfter);
        QFETCH(bool, receiverGone);
        QFETCH(QList<int>, delivered);
        QThreadPool pool;
        pool.setMaxThreadCount(jobs); // every job runs at once, held until all have started
        auto receiver = std::make_unique<QObject>();
        NewestJob job(receiver.get(), pool);
        std::counting_semaphore<16> release(0);
        std::vector<std::stop_token> tokens(static_cast<size_t>(jobs)); // each written by its job
        QList<int> arrived;
        for (int i = 0; i < jobs; ++i) {
            job.Start([&, i](const NewestJob::Run& run) {
                tokens[size_t(i)] = run.stop;
                release.acquire();
                run.Send([&arrived, i] { arrived << i; });
            });
        }
        QVERIFY(job.Running());
        if (stopAfter) {
            job.Stop();
            QVERIFY(!job.Running());
        }
        if (receiverGone) {
            receiver.reset();
        }
        release.release(jobs);
        QVERIFY(pool.waitForDone(10000));
        QCoreApplication::processEvents();
        QCOMPARE(arrived, delivered);
        for (int i = 0; i < jobs; ++i) {
            const bool replaced = i < jobs - 1;
            QCOMPARE(tokens[size_t(i)].stop_requested(), replaced || stopAfter);
        }
        QCOMPARE(job.Running(), false);
    }

    void resultsArriveOnTheReceiversThread() {
        QObject receiver;
        NewestJob job(&receiver, GeneralPool());
        QThread* arrivedOn = nullptr;
        int result = 0;
        bool runningWhenTaken = true;
        job.Start<int>([](std::stop_token) { return 42; },
                       [&](int value) {
                           result = value;
                           arrivedOn = QThread::currentThread();
                           runningWhenTaken = job.Running();
                       });
        QTRY_COMPARE(result, 42);
        QCOMPARE(arrivedOn, receiver.thread());
        // Finished by the time its result is taken: whoever takes it may start the next one.
        QVERIFY(!runningWhenTaken);
    }

    // Every item runs once, from any thread and with the pool's threads all busy, one of
    // them included: the caller does what no helper has taken.
    void parallelForFinishesWhateverThePoolDoes_data() {
        QTest::addColumn<int>("threads");
        QTest::addColumn<int>("items");
        QTest::addColumn<bool>("insidePool"); // called from a job of the same pool
        QTest::addColumn<bool>("poolBusy");   // every other thread of the pool is held
        for (const int threads : {1, 2, 4}) {
            for (const int items : {0, 1, 7, 500}) {
                for (const bool inside : {false, true}) {
                    QTest::addRow("%d threads, %d items%s", threads, items,
                                  inside ? ", inside the pool" : "")
                        << threads << items << inside << false;
                }
            }
            QTest::addRow("%d threads, all busy, nested", threads) << threads << 50 << true << true;
        }
    }
    void parallelForFinishesWhateverThePoolDoes() {
        QFETCH(int, threads);
        QFETCH(int, items);
        QFETCH(bool, insidePool);
        QFETCH(bool, poolBusy);
        QThreadPool pool;
        pool.setMaxThreadCount(threads);
        std::binary_semaphore held(0);
        if (poolBusy) {
            for (int i = 0; i < threads - 1; ++i) {
                pool.start([&held] {
                    held.acquire();
                    held.release();
                });
            }
        }
        std::vector<std::atomic<int>> runs(size_t(std::max(items, 1)));
        auto work = [&] {
            ParallelFor(
                items,
                [&](int i) {
                    // Nested, as the figures run the copy's strips inside their own items.
                    ParallelFor(
                        2, [&](int half) { runs[size_t(i)] += half + 1; }, pool);
                },
                pool);
        };
        std::atomic<bool> done = false;
        if (insidePool) {
            pool.start([&] {
                work();
                done = true;
            });
        } else {
            work();
            done = true;
        }
        QTRY_VERIFY_WITH_TIMEOUT(done, 20000);
        held.release();
        QVERIFY(pool.waitForDone(10000));
        for (int i = 0; i < items; ++i) {
            QCOMPARE(runs[size_t(i)].load(), 3);
        }
    }

    // Waiting for the tasks one started on a shared pool waits for those alone: another's
    // task still running there holds nothing up, and every task started is done by then.
    void poolTasksWaitForTheirOwnAlone() {
        QThreadPool pool;
        pool.setMaxThreadCount(2);
        std::binary_semaphore otherMayEnd(0);
        std::atomic<bool> otherEnded = false;
        pool.start([&] {
            otherMayEnd.acquire();
            otherEnded = true;
        });
        std::atomic<int> done = 0;
        {
            PoolTasks tasks(pool);
            for (int i = 0; i < 20; ++i) {
                tasks.Start([&done] { ++done; });
            }
            tasks.Wait();
            QCOMPARE(done.load(), 20);
            QVERIFY(!otherEnded);
        }
        otherMayEnd.release();
        QVERIFY(pool.waitForDone(10000));
        QVERIFY(otherEnded);
    }
};

QTEST_GUILESS_MAIN(TestBackgroundWork)
#include "tst_background_work.moc"
