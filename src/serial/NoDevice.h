#pragma once

#include "serial/SerialDevice.h"

// What a port name that stands for nothing opens as: every call fails, and the open's failure
// says why in plain words (the name tried and what it lacks), for the operator's message.
class NoDevice : public SerialDevice
{
public:
    explicit NoDevice(QString problem) : m_problem(std::move(problem)) {}

    DeviceError open() override { return DeviceError::FileNotFound; }
    DeviceError setTimeouts(const CommTimeouts &) override
    {
        return DeviceError::DeviceNotConnected;
    }
    DeviceError configure(const LineFormat &) override { return DeviceError::DeviceNotConnected; }
    void close() override {}
    bool drain() override { return false; }
    bool setDtr(bool) override { return false; }
    bool setRts(bool) override { return false; }
    std::optional<ModemStatus> modemStatus() override { return std::nullopt; }
    QByteArray read(int) override { return {}; }
    qint64 write(const QByteArray &) override { return -1; }
    bool gone() const override { return false; }
    QString lastErrorText() const override { return m_problem; }
    QString openFailureText() const override { return m_problem; }

private:
    QString m_problem;
};
