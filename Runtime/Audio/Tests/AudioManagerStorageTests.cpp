// The audio manager's stored settings, and what a stored value the kit refuses does on the mixer.
#include "Runtime/Audio/Tests/AudioTestSupport.h"

#include "Runtime/Foundation/Log/LogCapture.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Serialization/ObjectCopy.h"
#include "Runtime/Serialization/TestWriter/TestWriter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace
{
// Reads the object from byte-swapped data. The end position must equal the buffer size, so a field
// read too short or too long fails here even if the values happen to match.
void ReadObjectSwapped(Object& object, const ByteArray& bytes)
{
    MemoryStreamReader reader(bytes);
    StreamedBinaryRead<true> transfer(TransferOptions::ByteSwapped);
    transfer.GetCachedReader().Attach(&reader, 0, bytes.size());
    object.VirtualRedirectTransfer(transfer);
    EXPECT_EQ(transfer.GetCachedReader().End(), bytes.size());
}

// Writes the direct children as "name:type " in tree order without descending further, so one
// string comparison covers names, types and order.
void CollectFields(const TypeTree& tree, std::string& names)
{
    for (const TypeTree& child : tree.m_Children)
    {
        names += child.m_Name.c_str();
        names += ':';
        names += child.m_Type.c_str();
        names += ' ';
    }
}
} // namespace

using AudioManagerStorage = AudioClassesTest;

TEST_F(AudioManagerStorage, SevenFieldsTravelInBothByteOrders)
{
    AudioManager& source = MakeManager();
    // The fields get values that differ from one another, so two fields exchanged in the stream
    // would show up after reading.
    source.m_Volume = 0.5f;
    source.m_RolloffScale = 2.0f;
    source.m_SpeedOfSound = 300.0f;
    source.m_DopplerFactor = 0.25f;
    source.m_DefaultSpeakerMode = kAudioSpeakerMode5Point1;
    source.m_DSPBufferSize = 512;
    source.m_DisableAudio = true;

    TypeTree tree;
    GenerateTypeTree(source, tree, 0);
    std::string names;
    CollectFields(tree, names);
    EXPECT_EQ(names, "m_Volume:float Rolloff Scale:float m_SpeedOfSound:float Doppler Factor:float Default Speaker "
                     "Mode:int m_DSPBufferSize:int m_DisableAudio:bool ");
    EXPECT_EQ(tree.m_Children.front().m_MetaFlag & 0x800u, 0x800u);

    ByteArray bytes;
    WriteObjectToMemory(bytes, source, 0);
    // Six fields of four bytes make 24, the bool adds one and its alignment three more, which
    // gives 28.
    ASSERT_EQ(bytes.size(), 28u) << "six four-byte fields and a bool aligned to four";
    for (bool swap : {false, true})
    {
        SCOPED_TRACE(swap ? "byte-swapped" : "native");
        // The swap works in place, so each pass takes its own copy and the written bytes stay
        // native.
        ByteArray data = bytes;
        AudioManager* read =
            static_cast<AudioManager*>(ProduceObject(ClassID::AudioManager, 0, kMemBaseObject, kCreateObjectDefault));
        if (swap)
        {
            // The swap follows the type tree, which gives the width of each field; the tree
            // generated above must therefore describe exactly these bytes.
            ASSERT_TRUE(SwapByteOrderByTypeTree(data, tree));
            ReadObjectSwapped(*read, data);
        }
        else
            ReadObjectFromMemory(*read, data, 0);
        EXPECT_EQ(read->m_Volume, 0.5f);
        EXPECT_EQ(read->m_RolloffScale, 2.0f);
        EXPECT_EQ(read->m_SpeedOfSound, 300.0f);
        EXPECT_EQ(read->m_DopplerFactor, 0.25f);
        EXPECT_EQ(read->m_DefaultSpeakerMode, kAudioSpeakerMode5Point1);
        EXPECT_EQ(read->m_DSPBufferSize, 512);
        EXPECT_TRUE(read->m_DisableAudio);
        DeleteObject(read);
    }
}

TEST_F(AudioManagerStorage, StoredNonFiniteGainsAreBroughtBackByTheConsistencyCheck)
{
    AudioManager& manager = MakeManager();
    // NaN compares false with any number, so a plain range test such as "below zero" would not
    // catch it. The three values cover NaN, infinity and a finite negative, and each comes back as
    // 1.
    manager.m_Volume = std::numeric_limits<float>::quiet_NaN();
    manager.m_RolloffScale = std::numeric_limits<float>::infinity();
    manager.m_DopplerFactor = -1.0f;
    manager.CheckConsistency();
    EXPECT_EQ(manager.m_Volume, 1.0f);
    EXPECT_EQ(manager.m_RolloffScale, 1.0f);
    EXPECT_EQ(manager.m_DopplerFactor, 1.0f);
}

TEST_F(AudioManagerStorage, OnTheMixerARefusedStoredSpeakerModeFallsBackAndAHigherOneIsLowered)
{
    struct Case
    {
        // A mode the kit refuses (-3) becomes stereo with a logged fallback. A mode above the
        // panel (7.1) is lowered to stereo before the kit is asked, so nothing is refused and
        // nothing logged. Mono lies below the panel and stays.
        const char* name;
        int stored;
        int expected;
        bool fallbackLogged;
    };
    // The offline output reports a stereo panel.
    const Case cases[] = {{"negative", -3, kAudioSpeakerModeStereo, true},
                          {"above the panel", kAudioSpeakerMode7Point1, kAudioSpeakerModeStereo, false},
                          {"mono", kAudioSpeakerModeMono, kAudioSpeakerModeMono, false}};
    UseOfflineMixer();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        AudioManager& manager = MakeManager();
        // Set before waking, because the stored mode is read while the system opens.
        manager.m_DefaultSpeakerMode = c.stored;
        LogCapture log;
        manager.AwakeAfterLoad(0);
        ASSERT_TRUE(manager.HasInitializedSystem());
        int speakerMode = -1;
        manager.GetSystem()->GetSpeakerMode(&speakerMode);
        EXPECT_EQ(speakerMode, c.expected);
        EXPECT_EQ(c.fallbackLogged ? 1 : 0, log.CountContaining("Falling back to stereo."));
        // The manager goes at the end of each pass, so the next case opens its own system.
        DeleteObject(&manager);
    }
}
