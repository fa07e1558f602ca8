#include "engine/mix_engine/stores/store_clock.h"

#include <QDateTime>

#include <chrono>
#include <cmath>

namespace ovx::mix {

double wall_now()
{
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

QDate local_day(double epoch_s)
{
    return QDateTime::fromMSecsSinceEpoch(qint64(std::floor(epoch_s * 1000.0))).date();
}

}  // namespace ovx::mix
