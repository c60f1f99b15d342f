#pragma once

#include <QFutureWatcher>
#include <QObject>
#include <QPromise>
#include <QThreadPool>

#include <memory>
#include <type_traits>
#include <utility>

// The pool the app's own long work runs on (as many threads as cores). Not Qt's global pool: Qt's
// painting splits a large antialiased fill across that pool and waits for the pieces, so a job of
// seconds there would stall the window as long (on one core, where that pool has one thread).
// Goes with the application object, which waits for the jobs still running: only work that ends
// of itself goes here, nothing that waits on a file.
QThreadPool &backgroundPool();

// The pool for jobs on the user's files (a chosen PDF copied): they may take long on a large file
// or a slow disk, and never end on a file system that hangs. Beside backgroundPool(), so that the
// work the user waits for there (a chat's request body) never queues behind them; with threads
// enough that one stuck job holds up no other; and the app does not wait for them when it quits
// (the pool is never destroyed).
QThreadPool &fileJobPool();

// Runs `work` on a thread of `pool`; what it returns comes through the future.
template <typename Work>
QFuture<std::invoke_result_t<Work &>> startOnPool(QThreadPool &pool, Work work)
{
    using Value = std::invoke_result_t<Work &>;
    // QPromise cannot be copied and the pool takes a copyable function: the two share it.
    auto promise = std::make_shared<QPromise<Value>>();
    QFuture<Value> future = promise->future();
    promise->start();
    pool.start([promise, work = std::move(work)]() mutable {
        promise->addResult(work());
        promise->finish();
    });
    return future;
}

// Runs `work` on a thread of backgroundPool(). For work on texts or images of many megabytes: the
// memory they take is fresh, and touching it for the first time is slow enough to stall a window.
template <typename Work> QFuture<std::invoke_result_t<Work &>> startInBackground(Work work)
{
    return startOnPool(backgroundPool(), std::move(work));
}

// Runs `work` on a thread of fileJobPool().
template <typename Work> QFuture<std::invoke_result_t<Work &>> startFileJob(Work work)
{
    return startOnPool(fileJobPool(), std::move(work));
}

// Runs `work` on a thread of backgroundPool() and hands what it returns to `done`, queued, on
// `context`'s thread. Once `context` is gone, `done` is never called: the work still runs to its
// end, so it must hold copies of what it uses, never the context itself.
template <typename Work, typename Done> void runInBackground(QObject *context, Work work, Done done)
{
    using Value = std::invoke_result_t<Work &>;
    // The watcher, a child of `context`, goes with it.
    auto *watcher = new QFutureWatcher<Value>(context);
    QObject::connect(watcher, &QFutureWatcher<Value>::finished, context,
                     [watcher, done = std::move(done)] {
                         watcher->deleteLater();
                         const QFuture<Value> future = watcher->future();
                         if (future.resultCount() > 0)
                             done(future.result());
                     });
    watcher->setFuture(startInBackground(std::move(work)));
}
