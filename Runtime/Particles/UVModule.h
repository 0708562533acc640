#pragma once

#include "Runtime/Particles/MinMaxCurve.h"
#include "Runtime/Particles/ParticleSystemModule.h"

#include <cstddef>

class ParticleSystemParticles;

// Texture sheet animation: each particle's position in a sheet of tilesX × tilesY frames, as the
// fraction of the whole sheet at which its current frame lies (the renderer turns it into a tile).
class UVModule : public ParticleSystemModule
{
public:
    enum AnimationType
    {
        kWholeSheet = 0,
        kSingleRow = 1,
    };

    UVModule() : ParticleSystemModule(false) {}

    // animationType into [0, 1]; tiles below 2 to 1; cycles whole, below 2 to 1; rowIndex inside
    // the sheet; frameOverTime's scalar into [0, 1].
    void CheckConsistency();
    // One sheet position in [0, 1) per particle of [first, end).
    void Update(const ParticleSystemParticles& particles, float* frames, std::size_t first, std::size_t end) const;
    void GetTiles(int& x, int& y) const
    {
        x = m_TilesX;
        y = m_TilesY;
    }

    MinMaxCurve& GetFrameOverTime() { return m_FrameOverTime; }
    int GetTilesX() const { return m_TilesX; }
    int GetTilesY() const { return m_TilesY; }
    void SetTiles(int x, int y)
    {
        m_TilesX = x;
        m_TilesY = y;
    }
    int GetAnimationType() const { return m_AnimationType; }
    void SetAnimationType(int type) { m_AnimationType = type; }
    int GetRowIndex() const { return m_RowIndex; }
    void SetRowIndex(int row) { m_RowIndex = row; }
    float GetCycles() const { return m_Cycles; }
    void SetCycles(float cycles) { m_Cycles = cycles; }
    bool GetRandomRow() const { return m_RandomRow; }
    void SetRandomRow(bool random) { m_RandomRow = random; }

    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        TransferBase(transfer);
        transfer.Transfer(m_FrameOverTime, "frameOverTime");
        transfer.Transfer(m_TilesX, "tilesX");
        transfer.Transfer(m_TilesY, "tilesY");
        transfer.Transfer(m_AnimationType, "animationType");
        transfer.Transfer(m_RowIndex, "rowIndex");
        transfer.Transfer(m_Cycles, "cycles");
        transfer.Transfer(m_RandomRow, "randomRow");
        transfer.Align();
    }
    static const char* GetTypeString() { return "UVModule"; }

private:
    MinMaxCurve m_FrameOverTime;
    int m_TilesX = 1;
    int m_TilesY = 1;
    int m_AnimationType = kWholeSheet;
    int m_RowIndex = 0;
    float m_Cycles = 1.0f;
    bool m_RandomRow = true;
};
