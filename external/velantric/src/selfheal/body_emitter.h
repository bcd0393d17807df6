// The function body emitter: turns one discovered guest function into the C
// statements of its translated body (the text between the braces of its host
// function). It reads the instructions from the code image, pre-scans them for
// loop heads, idle back-edges, returns and calls whose callee never returns
// through the link register, and lowers each instruction with the code
// generator. Shared by the build-time translator and the self-heal path.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "gba/append_format.h"
#include "selfheal/function_finder.h"

namespace velantric {

using FunctionNames = std::unordered_map<uint64_t, std::string>;

// How the instructions of a body are charged and checked. Straight runs
// check and charge a run of register-only instructions once, through runtime
// helpers that only the program's own translation has (the quiet charge and
// the run's memory reads); the per-instruction form checks and charges every
// instruction alone and names only what a self-heal module can reach.
enum class BodyForm : uint8_t { StraightRuns, PerInstruction };

// Body text of `fn`. In RAM-template mode addresses are written relative to
// the run-time base and every instruction is guarded against changed code.
// `idle_backedges`, when given, receives the number of the function's
// back-edges marked as idle-loop candidates (an instruction's text may
// appear more than once in the body).
//
// `followers`, when given, are the functions whose entry runs follow `fn`'s
// code one after the other (the first starts where `fn` ends). When the last
// of some of them jumps back to `fn`'s entry or to an earlier one's, their
// code is also emitted inside `fn`, so such a loop over several functions
// jumps within one host function instead of through the dispatcher.
//
// RAM templates are always written in the per-instruction form.
std::string emit_function_body_str(const Function& fn, const uint8_t* image, uint64_t size,
                                   uint32_t base, const FunctionNames& names,
                                   const std::unordered_set<uint32_t>* live_imm_addrs,
                                   const std::unordered_set<uint64_t>* hookable, bool ram_template,
                                   uint32_t* idle_backedges = nullptr,
                                   const std::vector<const Function*>* followers = nullptr,
                                   BodyForm form = BodyForm::StraightRuns);

// Writes the static-mode body to `out`; the number of bytes written.
size_t emit_function_body(FILE* out, const Function& fn, const uint8_t* image, uint64_t size,
                          uint32_t base, const FunctionNames& names,
                          const std::unordered_set<uint32_t>* live_imm_addrs,
                          const std::unordered_set<uint64_t>* hookable);

// Whether, on every path from `address`, r14 is written before it is read.
bool link_register_dead_at(const uint8_t* image, uint64_t size, uint32_t base, uint32_t address,
                           bool thumb);

}  // namespace velantric
