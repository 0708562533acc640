#pragma once

#include "Runtime/Foundation/Log/LogCapture.h"

#include "Runtime/Player/FrameClock.h"

#include <string>
#include <vector>

// A clock the test drives: Now() answers the set time and then moves it on by pollStep; Sleep moves
// it on by sleepScale times the asked time.
class FakeFrameClock final : public FrameClock
{
public:
    double Now() override
    {
        ++nowCalls;
        const double t = now;
        now += pollStep;
        return t;
    }
    void Sleep(double seconds) override
    {
        sleeps.push_back(seconds);
        now += seconds * sleepScale;
    }

    double now = 0.0;
    double pollStep = 0.0;
    double sleepScale = 1.0;
    int nowCalls = 0;
    std::vector<double> sleeps;
};

#include <gtest/gtest.h>

// The object registry with the scene and player classes registered and initialised, the manager
// context's class IDs looked up and the persistent object manager created. Tear-down deletes
// every live object first.
class PlayerClassesTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;
};
