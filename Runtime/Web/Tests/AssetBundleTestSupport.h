#pragma once

// The object runtime with the bundle fixtures' classes, a private download cache and data folder.

#include "Runtime/Web/Tests/AssetBundleFixtures.h"
#include "Runtime/Web/Tests/WebTestServer.h"

#include <gtest/gtest.h>

#include <chrono>

class AssetBundleTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    // Steps the main thread's half of the loading protocol until the predicate holds (30 s at most).
    template <typename Predicate>
    bool StepUntil(Predicate predicate);

    std::int32_t InstanceID(const std::string& file, std::int32_t localID);
    bool IsMapped(const std::string& file);
    std::string WriteFile(const std::string& name, const WebBytes& bytes);
    // Puts the files into the download cache as the bundle of (url, version).
    std::string CacheBundle(const std::string& url, int version, const std::vector<std::pair<std::string, ByteArray>>& files,
                            std::int64_t lastUsed);

    WebTestFolder m_Folder;
    WebTestFolder m_CacheBase;
    WebTestFolder m_DataFolder;
    std::string m_PreviousCacheBase;
};

bool StepPreloading();

template <typename Predicate>
bool AssetBundleTest::StepUntil(Predicate predicate)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!predicate())
    {
        if (std::chrono::steady_clock::now() > deadline || !StepPreloading())
            return false;
    }
    return true;
}
