// Placeholder until encoder selection lands: no hardware decoding.
#include "config/encoder.h"

namespace ovx {

QStringList hwaccel_cmd()
{
    return {};
}

}  // namespace ovx
