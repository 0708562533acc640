#pragma once

// Building a controller constant in memory (the single-clip controller an animator makes for
// itself), the human-pose mask test, and the check a constant read from outside data passes
// before anything evaluates it.
#include "Runtime/Humanoid/ControllerRecords.h"

#include <cstdint>

// A constant over the given layers and state machines (in the given order), parameters and
// default values, with the controller-wide leaf list numbered: layer by layer, state by state,
// each state's leaves of the layer's motion set follow the ones before. Null when the allocator
// fails.
ControllerConstant* BuildControllerConstant(std::uint32_t layerCount, LayerConstant* const* layers,
                                            std::uint32_t stateMachineCount,
                                            StateMachineConstant* const* stateMachines, ValueArrayConstant* values,
                                            ValueArray* defaultValues, BlobAllocator& allocator);
// A layer with the defaults, playing motion set motionSetIndex of state machine stateMachineIndex.
LayerConstant* BuildLayerConstant(std::uint32_t stateMachineIndex, std::uint32_t motionSetIndex,
                                  BlobAllocator& allocator);

// Bits above the last one the mask defines are never set, whatever the words hold.
bool TestHumanPoseMaskBit(const HumanPoseMask& mask, std::uint32_t bit);

// The leaves of the controller-wide list: the sum of the leaf counts of every state of every
// layer that plays a state machine (the numbering of BuildControllerConstant).
std::uint64_t CountControllerLeaves(const ControllerConstant& constant);

// Every state, transition and condition present; states, destinations and default states inside
// their state machine; blend tree indices inside their state; each state's leaf list as long as
// its blend tree's leaves and inside the controller's leaf list; layers naming an existing state
// machine and motion set; parameters indexing the default values of their type. On failure,
// reason names the first fault.
bool IsStateMachineConstantValid(const StateMachineConstant& stateMachine, const char** reason);
bool IsControllerConstantValid(const ControllerConstant& constant, const char** reason);
