#include "background.h"

#include <QCoreApplication>
#include <QThread>

#include <algorithm>

QThreadPool &backgroundPool()
{
    static QThreadPool *const pool = new QThreadPool(QCoreApplication::instance());
    return *pool;
}

QThreadPool &fileJobPool()
{
    // Left to the end of the process: a job stuck on a file never holds up quitting.
    static QThreadPool *const pool = [] {
        auto *files = new QThreadPool;
        files->setMaxThreadCount(std::max(16, QThread::idealThreadCount()));
        return files;
    }();
    return *pool;
}
