#pragma once

#include <QString>

// The system's own text for an errno value ("No space left on device"), in the locale's
// language: the one place that turns an error number into words. Any thread.
QString systemErrorText(int error);
