#include "background.h"

#include <QCoreApplication>

QThreadPool &backgroundPool()
{
    static QThreadPool *const pool = new QThreadPool(QCoreApplication::instance());
    return *pool;
}
