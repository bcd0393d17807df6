#include "selfheal/module_source.h"

#include <unordered_set>

#include "selfheal/body_emitter.h"
#include "selfheal/function_finder.h"
#include "selfheal/overlay_callbacks.h"

namespace velantric {

namespace {

// Discovery stops after this many functions: the miss's own comes first, the
// rest only bound what the walk may follow.
constexpr uint64_t kDiscoveryLimit = 256;

constexpr const char* kExportMacros =
    "#ifdef _WIN32\n"
    "#define OVL_DLLEXPORT __declspec(dllexport)\n"
    "#else\n"
    "#define OVL_DLLEXPORT __attribute__((visibility(\"default\")))\n"
    "#endif\n"
    "#ifdef __cplusplus\n"
    "#define OVL_EXPORT extern \"C\" OVL_DLLEXPORT\n"
    "#else\n"
    "#define OVL_EXPORT OVL_DLLEXPORT\n"
    "#endif\n";

}  // namespace

std::string emit_overlay_c(uint32_t pc, bool thumb, const uint8_t* image, uint64_t size,
                           uint32_t base, uint32_t* end) {
  // A Thumb function starts at an even address; the odd form is the same
  // entry as an interworking branch names it.
  if (thumb) pc &= ~1u;
  const CpuMode mode = thumb ? CpuMode::Thumb : CpuMode::ARM;
  FunctionFinder finder(image, size, base);
  finder.add_seed(FunctionSeed{pc, mode, false});
  finder.run(kDiscoveryLimit);
  const Function* fn = nullptr;
  for (const Function& f : finder.functions) {
    // A walk that met no instruction it could decode found no function.
    if (f.entry == pc && f.mode == mode && f.end > f.entry) {
      fn = &f;
      break;
    }
  }
  if (fn == nullptr) return std::string();
  if (end != nullptr) *end = fn->end;

  // Only this function's entry may be taken over by a mod's hook; no other
  // translated function is named, no immediate is read live.
  const std::unordered_set<uint64_t> hookable = {finder_seed_key(fn->entry, fn->mode)};
  const std::string body =
      emit_function_body_str(*fn, image, size, base, FunctionNames{}, nullptr, &hookable, false,
                             nullptr, nullptr, BodyForm::PerInstruction);

  std::string out;
  out += "// AUTO-GENERATED Stage-2 self-heal overlay. Do not edit.\n";
  appendf(out, "// function 0x%08X mode=%s end=0x%08X\n", pc, thumb ? "thumb" : "arm", fn->end);
  out += "#include \"overlay_runtime_arm.h\"\n\n";
  out += kExportMacros;
  out += "\n";
  out += "const GbaOverlayCallbacks* g_ovl = 0;\n";
  appendf(out, "OVL_EXPORT uint32_t overlay_abi(void) { return %uu; }\n", kOverlayAbiVersion);
  out += "OVL_EXPORT void overlay_init(const GbaOverlayCallbacks* cb) { g_ovl = cb; }\n\n";
  appendf(out, "OVL_EXPORT void func_%08X(void) {\n", pc);
  out += body;
  out += "}\n";
  return out;
}

}  // namespace velantric
