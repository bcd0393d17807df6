/*
 * Feeds request lines straight to the debug command dispatcher, with no socket, and compares the
 * reply text, mostly byte for byte. The fixture owns a zeroed machine and CPU state and a context
 * that points at them; a test adds the callbacks it needs to that context, then passes each line
 * through ask. Requests in one test act on the same machine, so earlier writes stay visible to
 * later requests and to the checks on bus memory. The last test mutates known requests at random
 * and asks only that each reply is one valid JSON object without a line feed.
 */
#include "debug/debug_commands.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "gba/machine.h"
#include "json_check.h"
#include "runtime/scheduler.h"
#include "runtime/trace.h"
#include "runtime/yield.h"

using debug_test::valid_json_object;
using velantric::debug::dispatch_command;
using velantric::debug::scan_string;
using velantric::debug::scan_unsigned;
using velantric::debug::TcpDebugServer;

namespace {

// A fresh zeroed machine and a context naming it.
class DebugCommands : public ::testing::Test {
 protected:
  // The context starts with the machine and the CPU alone and no callbacks, so commands that need
  // a callback answer "not wired" until a test sets it.
  DebugCommands() {
    ctx.bus = &machine.bus();
    ctx.ppu = &machine.ppu();
    ctx.arm_cpu = &cpu;
    std::memset(&cpu, 0, sizeof cpu);
    // The counter is global and outlives a fixture, so it is set back before each test and no
    // count carries over.
    g_runtime_cycles = 0;
  }
  // The break address is global too; clearing it here keeps a value left by one test out of the
  // next.
  ~DebugCommands() override { g_runtime_break_pc = 0; }

  std::string ask(const std::string& line) {
    // Starts as text no test expects, so a dispatch that leaves the reply untouched fails the
    // comparison. The quit flag is dropped here.
    std::string reply = "stale";
    bool quit = false;
    dispatch_command(ctx, line, reply, quit);
    return reply;
  }

  // The context holds pointers to machine and cpu, so both are declared before it and destroyed
  // after it.
  gba::Machine machine;
  ArmCpuState cpu;
  TcpDebugServer::Context ctx;
};

// The message is pasted in without escaping, so it must hold no quote, backslash or control
// character; replies that need escapes are spelled out in full by their tests.
std::string err(const char* message) {
  return std::string(R"({"ok":false,"error":")") + message + "\"}";
}

TEST(DebugParams, Scanners) {
  struct Case {
    const char* line;
    const char* key;
    // Empty when the line has no such quoted key, or no number follows it.
    std::optional<uint64_t> want;
  };
  // A number may stand bare or in quotes, in decimal or in hex with 0x or 0X. A minus sign is not
  // skipped, so -5 gives no value rather than 5 or a wrapped one.
  const Case cases[] = {
      {R"({"addr":"0x3007FF0"})", "addr", 0x3007FF0},
      {R"({"addr": 32752})", "addr", 32752},
      {R"({"addr":0XaBc})", "addr", 0xABC},
      {R"({"addr":0x})", "addr", 0},  // "0" then a non-digit
      {R"({"addr":-5})", "addr", std::nullopt},
      {R"({"addr"})", "addr", std::nullopt},
      {R"({"addr":)", "addr", std::nullopt},
      {R"({addr:5})", "addr", std::nullopt},
      {R"({"n":18446744073709551617})", "n", 1},  // wraps modulo 2^64
      {R"({"len":3,"addr":7})", "addr", 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(scan_unsigned(c.line, c.key), c.want);
  }
  // Both sides are raw strings: the request holds doubled backslashes and escaped quotes, the
  // result the single characters they stand for.
  EXPECT_EQ(scan_string(R"({"path": "C:\\saves\\a \"b\".state"})", "path"),
            std::optional<std::string>(R"(C:\saves\a "b".state)"));
  // An escape yields the character after the backslash as it is, so \n gives the letter n and not
  // a line feed.
  EXPECT_EQ(scan_string(R"({"path":"a\nb"})", "path"), std::optional<std::string>("anb"));
  EXPECT_EQ(scan_string(R"({"path":"open)", "path"), std::nullopt);
  // The last quote is escaped and belongs to the text, so the string never closes and there is no
  // value.
  EXPECT_EQ(scan_string(R"({"path":"end\"})", "path"), std::nullopt);
  EXPECT_EQ(scan_string(R"({"path":5})", "path"), std::nullopt);
}

TEST_F(DebugCommands, RequestAndReply) {
  // Marks the first and last of the final 16 bytes of IWRAM, as 0x7FF0 + 15 = 0x7FFF. The 14
  // untouched bytes between them are the 28 zero digits in last16.
  machine.bus().iwram[0x7FF0] = 0xAB;
  machine.bus().iwram[0x7FFF] = 0xCD;
  const std::string last16 = "ab" + std::string(28, '0') + "cd";
  // The rows run in order on one machine, and the checks after the loop rely on the write_mem and
  // set_keyinput rows having run.
  struct Case {
    const char* request;
    std::string reply;
  };
  // A full address and a bare offset name the same byte: 0x3007FF0 and 32752 (0x7FF0) both report
  // base 50364400. Ranges must end inside the block, so 16 bytes from there fit and 17 do not. The
  // address 18446744073709551615 with length 2 would wrap to an end of 1 in 64 bits and must still
  // be refused. A step_inst request that also has the key "frame" gets the frame reply, unless a
  // key such as "emu_x" is there as well.
  const Case cases[] = {
      {"ping", R"({"ok":true,"who":"velantric_native"})"},
      {R"({"cmd":"ping","x":1})", R"({"ok":true,"who":"velantric_native"})"},
      {"ping please", err("unknown command")},
      {"", err("unknown command")},
      {R"({"cmd":"step_inst","frame":1})", R"({"ok":true,"frame":0})"},
      {R"({"cmd":"step_inst","frame":1,"emu_x":1})", err("step_inst callback not wired")},
      {R"({"cmd":"run_frames"})", err("step callback not wired")},
      {R"({"cmd":"step"})", err("step callback not wired")},
      {R"({"cmd":"resume"})", R"({"ok":true,"run":"running"})"},
      {R"({"cmd":"pause"})", R"({"ok":true,"run":"paused"})"},
      {R"({"cmd":"run_status"})", err("no run_status")},
      {R"({"cmd":"read_iwram","addr":"0x3007FF0","len":16})",
       R"({"ok":true,"base":50364400,"len":16,"data":")" + last16 + "\"}"},
      {R"({"cmd":"read_iwram","addr":32752,"len":16})",
       R"({"ok":true,"base":50364400,"len":16,"data":")" + last16 + "\"}"},
      {R"({"cmd":"read_iwram","addr":"0x3007FF0","len":17})", err("out of range")},
      {R"({"cmd":"read_iwram","addr":0,"len":0})",
       R"({"ok":true,"base":50331648,"len":0,"data":""})"},
      {R"({"cmd":"read_iwram","addr":18446744073709551615,"len":2})", err("out of range")},
      {R"({"cmd":"read_pal","addr":1})", err("missing addr/len")},
      {R"({"cmd":"write_mem","addr":"0x0203FFFF","hex":"0102"})",
       err("address range is not RAM/palette/VRAM/OAM")},
      {R"({"cmd":"write_mem","addr":"0x0203FFFE","hex":"0102"})",
       R"({"ok":true,"addr":33816574,"len":2})"},
      {R"({"cmd":"write_mem","addr":"0x02000000","hex":"010"})", err("missing addr/hex")},
      {R"({"cmd":"write_mem","addr":"0x02000000","hex":""})", err("missing addr/hex")},
      {R"({"cmd":"write_mem","addr":"0x02000000","hex":"zz"})", err("missing addr/hex")},
      {R"({"cmd":"write_mem","addr":"0x02000000","hex":" 1"})", err("missing addr/hex")},
      {R"({"cmd":"write_mem","addr":"0x02040000","hex":"00"})",
       err("address range is not RAM/palette/VRAM/OAM")},
      {R"({"cmd":"write_mem","addr":18446744073709551615,"hex":"0000"})",
       err("address range is not RAM/palette/VRAM/OAM")},
      {R"({"cmd":"set_keyinput"})", err("missing value")},
      {R"({"cmd":"set_keyinput","value":65535})", R"({"ok":true})"},
      {R"({"cmd":"symbol"})", err("missing addr")},
      {R"({"cmd":"symbol","addr":12})",
       R"({"ok":true,"addr":12,"name":null,"offset":0,"data_name":null,"data_offset":0})"},
      {R"({"cmd":"counters"})",
       R"({"ok":true,"steps":0,"irq_entries":0,"swi_entries":0,"halt_steps":0,"vblank_irqs_raised":0,"cycles_elapsed":0,"last_step_cycles":0,"sync_frames":0})"},
      {R"({"cmd":"misses"})", err("misses_query callback not wired")},
      {R"({"cmd":"savestate_save","path":"a"})", err("savestate_save callback not wired")},
      {R"({"cmd":"fp_save","path":"a"})",
       err("fp_save callback not wired (insn fingerprinting unavailable)")},
      {R"({"cmd":"savestate_load"})", err("savestate_load callback not wired")},
      {R"({"cmd":"runtime_trace"})", err("runtime trace unavailable")},
      {R"({"cmd":"cyc_anchor"})", err("missing pc")},
      {R"({"cmd":"frame"})", R"({"ok":true,"frame":0})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    EXPECT_EQ(ask(c.request), c.reply);
  }
  // The accepted write at 0x0203FFFE fills the last two EWRAM bytes; the same two bytes at
  // 0x0203FFFF would run one past the end and are refused.
  EXPECT_EQ(machine.bus().ewram[0x3FFFE], 0x01);
  EXPECT_EQ(machine.bus().ewram[0x3FFFF], 0x02);
  // Only the low ten bits of the value are kept: 65535 becomes 0x3FF.
  EXPECT_EQ(machine.bus().io.key_physical, 0x3FF);
}

TEST_F(DebugCommands, UnwiredMachine) {
  TcpDebugServer::Context none;
  // Replaces the fixture's wiring with an empty context. The requests carry no parameters, so
  // write_mem must notice the absent bus before it looks for addr and hex.
  ctx = none;
  for (const char* cmd : {"read_ewram", "read_io", "write_mem", "set_keyinput", "matrix_state",
                          "audio_state", "state_hash", "m4a_detect"}) {
    SCOPED_TRACE(cmd);
    EXPECT_EQ(ask(std::string("{\"cmd\":\"") + cmd + "\"}"), err("bus unavailable"));
  }
  EXPECT_EQ(ask(R"({"cmd":"registers"})"), err("cpu unavailable"));
  // With the bus back and the PPU still null, the picture commands must check the PPU by itself.
  ctx.bus = &machine.bus();
  EXPECT_EQ(ask(R"({"cmd":"ppu_state"})"), err("ppu unavailable"));
  EXPECT_EQ(ask(R"({"cmd":"screenshot"})"), err("ppu unavailable"));
}

TEST_F(DebugCommands, RunFramesCountsSteps) {
  int calls = 0;
  // Succeeds twice and fails on the third call, so a run of five stops early and reports the 2
  // completed frames, not the 3 attempts.
  ctx.step = [&] { return ++calls < 3; };
  uint64_t frames = 41;
  ctx.sync_frames = &frames;
  EXPECT_EQ(ask(R"({"cmd":"run_frames","n":5})"), R"({"ok":false,"frames":2,"frame":41})");
  EXPECT_EQ(calls, 3);
  // A value that any call would change, which shows that n = 0 never steps. It also keeps the
  // callback returning true for the two-frame run at the end.
  calls = -100;
  EXPECT_EQ(ask(R"({"cmd":"run_frames","n":0})"), R"({"ok":true,"frames":0,"frame":41})");
  EXPECT_EQ(calls, -100);
  EXPECT_EQ(ask(R"({"cmd":"run_frames","n":1000001})"), err("n too large"));
  EXPECT_EQ(ask(R"({"cmd":"run_frames"})"), err("missing n"));
  EXPECT_EQ(ask(R"({"cmd":"run_frames","n":2,"keyinput":65534})"),
            R"({"ok":true,"frames":2,"frame":41})");
  // 65534 is 0xFFFE, and its low ten bits are 0x3FE: bit 0 is clear, the rest are set.
  EXPECT_EQ(machine.bus().io.key_physical, 0x3FE);
}

TEST_F(DebugCommands, StepInstAndRegisters) {
  // The replies print registers in decimal: 0x08000124 is 134218020, and the status word
  // 0x6000001F is 1610612767.
  cpu.R[15] = 0x08000124;
  cpu.cpsr = 0x6000001F;
  uint32_t last = 3;
  uint64_t elapsed = 99;
  ctx.last_step_cycles = &last;
  ctx.cycles_elapsed = &elapsed;
  ctx.step_inst = [] { return true; };
  // Both commands end with the same register list, closing brace included, so one string serves as
  // the tail of either reply.
  const std::string regs = R"("r0":0,"r1":0,"r2":0,"r3":0,"r4":0,"r5":0,"r6":0,"r7":0,)"
                           R"("r8":0,"r9":0,"r10":0,"r11":0,"r12":0,"r13":0,"r14":0,)"
                           R"("r15":134218020,"cpsr":1610612767})";
  EXPECT_EQ(ask(R"({"cmd":"step_inst"})"),
            R"({"ok":true,"pc":134218020,"frame":0,"cycles":3,"cycles_elapsed":99,)" + regs);
  EXPECT_EQ(ask(R"({"cmd":"registers"})"), "{\"ok\":true," + regs);
}

TEST_F(DebugCommands, ReadIoGoesThroughRegisterFile) {
  // The value is set through the register file and read back by address: 67109168 is 0x04000130.
  // The low byte comes first, so 0x155 reads as 5501.
  machine.bus().io.set_keyinput(0x155);
  EXPECT_EQ(ask(R"({"cmd":"read_io","addr":67109168,"len":2})"),
            R"({"ok":true,"base":67109168,"len":2,"data":"5501"})");
  // A bare offset works here too, but two bytes from 1023 end at 1025, past the 1024 bytes of the
  // I/O block.
  EXPECT_EQ(ask(R"({"cmd":"read_io","addr":1023,"len":2})"), err("out of range"));
}

TEST_F(DebugCommands, StateHash) {
  // These digests pin the hash of all-zero memory, so a change to the hash or to what it covers
  // shows up here. Palette and OAM have equal size and content, hence equal digests.
  const std::string zero =
      R"({"ok":true,"cycles":0,"iwram":"1d08ce74c4230383","ewram":"2469b722f7cd0383",)"
      R"("vram":"c6ba2821652f0383","pal":"c8a6259ce7a13383","oam":"c8a6259ce7a13383",)"
      R"("hash":"9b95b1ea3136e144"})";
  EXPECT_EQ(ask(R"({"cmd":"state_hash"})"), zero);
  // One changed VRAM byte must alter the VRAM digest and the combined hash and leave the other
  // regions' digests as they were.
  machine.bus().vram[100] = 1;
  const std::string changed = ask(R"({"cmd":"state_hash"})");
  const size_t vram = zero.find("\"vram\"");
  EXPECT_EQ(changed.substr(0, vram), zero.substr(0, vram));  // cycles, iwram, ewram
  EXPECT_NE(changed.find(R"("pal":"c8a6259ce7a13383","oam":"c8a6259ce7a13383")"),
            std::string::npos);
  EXPECT_EQ(changed.find(R"("vram":"c6ba2821652f0383")"), std::string::npos);
  EXPECT_EQ(changed.find("9b95b1ea3136e144"), std::string::npos);
}

TEST_F(DebugCommands, ScreenshotWithMargins) {
  // The margins widen the picture from 240 to 22 + 240 + 22 = 284 pixels.
  machine.ppu().set_view_margins(22, 22, 0, 0);
  const std::string reply = ask(R"({"cmd":"screenshot"})");
  const std::string head = R"({"ok":true,"w":284,"h":160,"data":")";
  ASSERT_EQ(reply.substr(0, head.size()), head);
  // Three colour bytes per pixel at two hex digits each make 284 * 160 * 6 = 272640 digits; the
  // final 2 counts the closing quote and brace.
  EXPECT_EQ(reply.size(), head.size() + size_t{284} * 160 * 3 * 2 + 2);
  // The first 80 characters are the 74 of the header and the six digits of the first pixel, which
  // is black.
  EXPECT_EQ(ask(R"({"cmd":"presentation_screenshot"})").substr(0, 80),
            R"({"ok":true,"w":284,"h":160,"scale":1,"affine_lines":0,"samples":0,"data":"000000)");
}

TEST_F(DebugCommands, CapturesAreCapped) {
  uint32_t asked = 0;
  // Records the limit it is given and fills that many entries, numbered from 1, so the highest seq
  // in a reply shows how many were really passed on.
  ctx.runtime_trace = [&](RuntimeTraceEntry* out, uint32_t max) {
    asked = max;
    for (uint32_t i = 0; i < max; ++i) out[i].seq = i + 1;
    return max;
  };
  const std::string none = ask(R"({"cmd":"runtime_trace","max":0})");
  EXPECT_EQ(asked, 0u);
  EXPECT_NE(none.find(R"("count":0,"entries":[]})"), std::string::npos) << none;
  // A request for 100000 entries is cut to 4096 before the callback is asked; without max the
  // limit is 128.
  const std::string big = ask(R"({"cmd":"runtime_trace","max":100000})");
  EXPECT_EQ(asked, 4096u);
  EXPECT_NE(big.find(R"("count":4096,)"), std::string::npos);
  EXPECT_NE(big.find(R"({"seq":4096,)"), std::string::npos);
  EXPECT_EQ(big.find(R"({"seq":4097,)"), std::string::npos);
  ask(R"({"cmd":"runtime_trace"})");
  EXPECT_EQ(asked, 128u);

  // Nothing has been recorded on this machine, so oversized counts must still give empty,
  // well-formed replies.
  const std::string cap = ask(R"({"cmd":"audio_cap","count":999999999})");
  EXPECT_NE(cap.find(R"("count":0,"first":0,"head":0,"oldest":0,)"), std::string::npos) << cap;
  const std::string samples = ask(R"({"cmd":"audio_samples","max":99999})");
  EXPECT_NE(samples.find(R"("count":0,"samples_generated":0,"data":""})"), std::string::npos)
      << samples;
  const std::string irq = ask(R"({"cmd":"irq_cap","count":0})");
  EXPECT_NE(irq.find(R"("count":0,"entries":[]})"), std::string::npos) << irq;
  const std::string trace = ask(R"({"cmd":"audio_trace","max":5000})");
  EXPECT_NE(trace.find(R"("entries":[]})"), std::string::npos) << trace;
}

TEST_F(DebugCommands, CallbackMessagesStayValidJson) {
  ctx.savestate_load = [](const std::string&, std::string& error) {
    error = "cannot open \"C:\\saves\\slot1.state\"\nsecond line";
    return false;
  };
  EXPECT_EQ(ask(R"({"cmd":"savestate_load","path":"x"})"),
            R"({"ok":false,"error":"cannot open \"C:\\saves\\slot1.state\"\u000asecond line"})");
  // A failure that leaves the error text empty gets a message made from the command name.
  ctx.savestate_save = [](const std::string&, std::string&) { return false; };
  EXPECT_EQ(ask(R"({"cmd":"savestate_save","path":"x"})"), err("savestate_save failed"));
  std::string seen;
  ctx.savestate_save = [&](const std::string& path, std::string&) {
    seen = path;
    return true;
  };
  // The callback must receive the path with its escapes removed, while the reply escapes it again.
  EXPECT_EQ(ask(R"({"cmd":"savestate_save","path":"C:\\a\"b"})"),
            R"({"ok":true,"saved":"C:\\a\"b"})");
  EXPECT_EQ(seen, "C:\\a\"b");
  EXPECT_EQ(ask(R"({"cmd":"savestate_save","path":""})"), err("missing path"));
}

TEST_F(DebugCommands, ExtensionAndMachineGuard) {
  std::vector<std::string> seen;
  // The extension is offered each line first. Returning true makes its reply final; returning
  // false lets the built-in commands have the line, as with ping.
  ctx.extension = [&](const std::string& line, std::string& reply) {
    seen.push_back(line);
    if (line.find("\"touch_x\"") == std::string::npos) return false;
    reply = R"({"ok":true,"touch":1})";
    return true;
  };
  EXPECT_EQ(ask(R"({"cmd":"touch_x","ping":"ping"})"), R"({"ok":true,"touch":1})");
  EXPECT_EQ(ask("ping"), R"({"ok":true,"who":"velantric_native"})");
  EXPECT_EQ(seen.size(), 2u);

  // Machine commands go through the guard; a refusal is the reply.
  int guarded = 0;
  // The guard decides whether a command's work runs at all. It lets the first through and refuses
  // the second without calling work, so its error text has to become the reply.
  ctx.with_machine = [&](const std::function<void()>& work, std::string& error) {
    ++guarded;
    if (guarded == 2) {
      error = "core not parked (running/wedged) — pause first";
      return false;
    }
    work();
    return true;
  };
  EXPECT_EQ(ask(R"({"cmd":"state_hash"})").substr(0, 11), R"({"ok":true,)");
  EXPECT_EQ(ask(R"({"cmd":"read_oam","addr":0,"len":1})"),
            err("core not parked (running/wedged) — pause first"));
  EXPECT_EQ(guarded, 2);
  // These three commands must answer without the guard, so the count stays at 2. Resume and pause
  // have to work while the machine cannot be entered.
  ask("ping");
  ask(R"({"cmd":"resume"})");
  ask(R"({"cmd":"pause"})");
  EXPECT_EQ(guarded, 2);
}

TEST_F(DebugCommands, SeededMutationGivesValidReplies) {
  ctx.step = [] { return true; };
  ctx.step_inst = [] { return true; };
  ctx.savestate_save = [](const std::string& path, std::string& error) {
    // Echoing the path sends mutated bytes, control characters and broken UTF-8 among them, back
    // through the reply's escaping.
    error = "refused " + path;
    return false;
  };
  ctx.savestate_load = ctx.savestate_save;
  ctx.fp_save = [](const std::string&) { return 0u; };
  ctx.runtime_trace = [](RuntimeTraceEntry*, uint32_t) { return 0u; };
  ctx.misses_query = [] { return std::string(R"({"ok":true,"misses":[]})"); };
  const std::vector<std::string> seeds = {
      "ping",
      R"({"cmd":"run_frames","n":2,"keyinput":1023})",
      R"({"cmd":"step_inst"})",
      R"({"cmd":"read_iwram","addr":"0x3007FF0","len":16})",
      R"({"cmd":"read_io","addr":67109120,"len":4})",
      R"({"cmd":"write_mem","addr":"0x02000010","hex":"a1b2"})",
      R"({"cmd":"set_keyinput","value":1023})",
      R"({"cmd":"symbol","addr":134217728})",
      R"({"cmd":"registers"})",
      R"({"cmd":"ppu_state"})",
      R"({"cmd":"audio_cap","count":4,"start":0})",
      R"({"cmd":"audio_state"})",
      R"({"cmd":"mmio_cap","count":3})",
      R"({"cmd":"cyc_anchor","pc":134217728,"hits":3})",
      R"({"cmd":"matrix_state"})",
      R"({"cmd":"savestate_load","path":"C:\\x\"y"})",
      R"({"cmd":"fp_save","path":"fp.bin"})",
      R"({"cmd":"counters"})",
      R"({"cmd":"misses"})",
      R"({"cmd":"state_hash"})",
  };
  // Mostly characters that matter to the scanners, plus control bytes and 0xFF, which never occurs
  // in valid UTF-8.
  const std::string alphabet = "\"\\:{},0123456789xXabcdefn \r\t\x01\x7f\xff";
  // A fixed seed makes each run produce the same requests. The machine is not reset between
  // rounds, so a failing request may depend on those before it.
  std::mt19937 rng(46);
  for (int round = 0; round < 100000; ++round) {
    std::string line = seeds[rng() % seeds.size()];
    const int edits = 1 + static_cast<int>(rng() % 4);
    for (int e = 0; e < edits; ++e) {
      // The position may equal the length, which is a valid place to insert; the erase and
      // overwrite cases skip it because no character stands there.
      const size_t at = line.empty() ? 0 : rng() % (line.size() + 1);
      const char ch = alphabet[rng() % alphabet.size()];
      switch (rng() % 4) {
        case 0: line.insert(line.begin() + static_cast<long>(at), ch); break;
        case 1:
          if (at < line.size()) line.erase(at, 1 + rng() % 3);
          break;
        case 2:
          if (at < line.size()) line[at] = ch;
          break;
        // Splices in the first 0 to 11 characters of another request, which can leave two openings
        // in one line.
        default: line.insert(at, seeds[rng() % seeds.size()].substr(0, rng() % 12)); break;
      }
    }
    // Big captures and pictures are valid but slow to check every time.
    if (line.find("screenshot") != std::string::npos) continue;
    // Starts empty, and an empty string fails the check, so every request must produce a reply.
    std::string reply;
    bool quit = false;
    dispatch_command(ctx, line, reply, quit);
    ASSERT_TRUE(valid_json_object(reply)) << "request: " << line << "\nreply: " << reply;
    ASSERT_EQ(reply.find('\n'), std::string::npos);
  }
}

}  // namespace
