// AUTO-GENERATED Stage-2 self-heal overlay. Do not edit.
// function 0x08000100 mode=thumb end=0x08000104
#include "overlay_runtime_arm.h"

#ifdef _WIN32
#define OVL_DLLEXPORT __declspec(dllexport)
#else
#define OVL_DLLEXPORT __attribute__((visibility("default")))
#endif
#ifdef __cplusplus
#define OVL_EXPORT extern "C" OVL_DLLEXPORT
#else
#define OVL_EXPORT OVL_DLLEXPORT
#endif

const GbaOverlayCallbacks* g_ovl = 0;
OVL_EXPORT uint32_t overlay_abi(void) { return 7u; }
OVL_EXPORT void overlay_init(const GbaOverlayCallbacks* cb) { g_ovl = cb; }

OVL_EXPORT void func_08000100(void) {
    if (g_runtime_resume_pc) {
        uint32_t _resume = g_runtime_resume_pc; g_runtime_resume_pc = 0u;
        switch (_resume) {
        case 0x08000102u: goto L_08000102;
        default: break;
        }
    }
    if (gba_mod_function_entry(0x08000100u, 1u, &g_cpu)) {
        runtime_call_should_return(g_cpu.R[15]); return;
    }
    if (g_runtime_fn_entry_hook) g_runtime_fn_entry_hook(0x08000100u);
    /* 08000100  08000100 T movs r0,#0x3 */
    {
    g_cpu.R[15] = 0x08000100u;
    if (runtime_should_yield()) return;
    if (g_runtime_insn_trace) runtime_insn_fp();
    uint32_t _cyc_08000100 = 1u + (uint32_t)g_runtime_waits.s16[8];
    uint32_t _fp_08000100 = (uint32_t)g_runtime_waits.s16[8];
    uint32_t _r_08000100;
    _r_08000100 = 0x00000003u;
    arm_set_nzc_logic(_r_08000100, cpsr_c());
    g_cpu.R[0] = _r_08000100;
    g_cpu.R[15] = 0x08000102u;
    _cyc_08000100 += runtime_fetch_after(0x08000100u, 1u, _fp_08000100) - _fp_08000100;
    runtime_tick(_cyc_08000100);
    }
L_08000102:
    /* 08000102  08000102 T swi #0xb */
    {
    g_cpu.R[15] = 0x08000102u;
    if (runtime_should_yield()) return;
    if (g_runtime_insn_trace) runtime_insn_fp();
    uint32_t _cyc_08000102 = 1u + (uint32_t)g_runtime_waits.s16[8];
    g_cpu.R[15] = 0x08000104u;
    VELANTRIC_TAIL_SWI(0x0000000Bu);
    g_cpu.R[15] = 0x08000104u;
    runtime_tick(_cyc_08000102);
    }
    /* fall-through to 0x08000104 */
    g_cpu.R[15] = 0x08000104u;
    VELANTRIC_TAIL_DISPATCH(0x08000104u);
}
