#pragma once

#include <QFutureWatcher>
#include <QObject>
#include <QPromise>
#include <QThreadPool>

#include <memory>
#include <type_traits>
#include <utility>

// Runs `work` on a thread of the global pool and hands what it returns to `done`, queued, on
// `context`'s thread. Once `context` is gone, `done` is never called: the work still runs to its
// end, so it must hold copies of what it uses, never the context itself.
template <typename Work, typename Done> void runInBackground(QObject *context, Work work, Done done)
{
    using Value = std::invoke_result_t<Work &>;
    // QPromise cannot be copied and the pool takes a copyable function: the two share it.
    auto promise = std::make_shared<QPromise<Value>>();
    // The watcher, a child of `context`, goes with it.
    auto *watcher = new QFutureWatcher<Value>(context);
    QObject::connect(watcher, &QFutureWatcher<Value>::finished, context,
                     [watcher, done = std::move(done)] {
                         watcher->deleteLater();
                         const QFuture<Value> future = watcher->future();
                         if (future.resultCount() > 0)
                             done(future.result());
                     });
    promise->start();
    watcher->setFuture(promise->future());
    QThreadPool::globalInstance()->start([promise, work = std::move(work)]() mutable {
        promise->addResult(work());
        promise->finish();
    });
}
