#include "core/SystemError.h"

#include <cstring>

QString systemErrorText(int error)
{
    // strerror_r in its GNU form, safe on any thread: the text may be a static one rather than
    // the buffer.
    char buffer[256] = {};
    return QString::fromLocal8Bit(::strerror_r(error, buffer, sizeof buffer));
}
