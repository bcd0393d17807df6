#include "codegen_text.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace velantric::codegen {

std::string trim(const std::string& s) {
  size_t a = 0;
  size_t b = s.size();
  while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
  while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
  return s.substr(a, b - a);
}

bool parse_u32(const std::string& text, uint32_t* out) {
  const std::string t = trim(text);
  // stoull would take a sign and wrap a negative number around.
  if (t.empty() || t[0] == '-' || t[0] == '+') return false;
  size_t used = 0;
  unsigned long long v = 0;
  try {
    v = std::stoull(t, &used, 0);
  } catch (...) {
    return false;
  }
  if (used != t.size() || v > 0xFFFFFFFFull) return false;
  *out = static_cast<uint32_t>(v);
  return true;
}

std::string hex8(uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "%08X", v);
  return b;
}

std::string c_literal(const std::string& s) {
  std::string out = "\"";
  for (const char c : s) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20 || u >= 0x7F || c == '?') {
      char b[8];
      std::snprintf(b, sizeof b, "\\%03o", u);
      out += b;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

bool in_work_ram(uint32_t a) {
  return a >= 0x02000000u && a <= 0x03FFFFFFu;
}

uint32_t instruction_count(const Function& f) {
  const uint32_t step = f.mode == CpuMode::Thumb ? 2 : 4;
  uint64_t n = (f.end > f.entry ? f.end - f.entry : 0) / step;
  for (const FunctionBlock& b : f.blocks) n += (b.end > b.start ? b.end - b.start : 0) / step;
  return static_cast<uint32_t>(std::min<uint64_t>(n, 0xFFFFFFFFu));
}

bool read_file(const std::string& path, std::string* out, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = "cannot read " + path;
    return false;
  }
  std::stringstream s;
  s << in.rdbuf();
  *out = s.str();
  return true;
}

bool write_file(const std::string& path, const std::string& text, std::string* error) {
  {
    std::string old;
    std::string ignored;
    if (read_file(path, &old, &ignored) && old == text) return true;
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) {
    *error = "cannot write " + path;
    return false;
  }
  return true;
}

// Most followers whose code a function also holds for a loop over several
// functions.
constexpr size_t kMaxFollowers = 2;

namespace {

// The definition of functions[i], named `name`: its prologue, its body and
// the bodies of the functions whose entries directly follow it (they run on
// from its code back to back). Adds its idle back-edge sites to *backedges.
std::string emit_function_text(const FunctionSources& spec, const std::vector<Function>& functions,
                               size_t i, const std::string& name, const FunctionNames& name_map,
                               const std::vector<uint8_t>& image, uint32_t* backedges) {
  const Function& f = functions[i];
  std::vector<const Function*> followers;
  for (size_t j = i + 1;
       spec.local_loops && j < functions.size() && followers.size() < kMaxFollowers; ++j) {
    const Function& g = functions[j];
    const uint32_t at = followers.empty() ? f.end : followers.back()->end;
    if (g.entry > at) break;
    if (g.entry == at && g.mode == f.mode) followers.push_back(&g);
  }
  uint32_t sites = 0;
  std::string text = "\nvoid " + name + "(void) {\n" + spec.prologue;
  text += emit_function_body_str(f, image.data(), image.size(), spec.base, name_map, nullptr,
                                 spec.hookable, false, &sites, &followers);
  text += "}\n";
  *backedges += sites;
  return text;
}

// Deals the texts out to `parts` groups, largest first, each to the group
// with the fewest bytes so far (the lowest-numbered on a tie). Each group
// keeps its members in their original order, so the output is stable.
std::vector<std::vector<size_t>> balance_by_size(const std::vector<std::string>& texts,
                                                 uint32_t parts) {
  std::vector<size_t> order(texts.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return texts[a].size() > texts[b].size(); });
  std::vector<std::vector<size_t>> members(parts);
  std::vector<uint64_t> load(parts, 0);
  for (size_t i : order) {
    const size_t lightest = static_cast<size_t>(
        std::min_element(load.begin(), load.end()) - load.begin());
    members[lightest].push_back(i);
    load[lightest] += texts[i].size();
  }
  for (std::vector<size_t>& m : members) std::sort(m.begin(), m.end());
  return members;
}

}  // namespace

bool write_function_sources(const FunctionSources& spec, const std::vector<Function>& functions,
                            const std::vector<std::string>& names, const FunctionNames& name_map,
                            const std::vector<uint8_t>& image, uint32_t* idle_backedges,
                            std::string* error) {
  const std::string decls_name = spec.prefix + "_decls.h";
  std::string decls = spec.decls_title + "\n#pragma once\n\nextern \"C\" {\n";
  for (const std::string& n : names) decls += "void " + n + "(void);\n";
  decls += "}\n";
  if (!write_file(spec.out_dir + "/" + decls_name, decls, error)) return false;

  // Emit every function first, then deal them out to the parts by emitted
  // size, so that the parts compile in about the same time.
  std::vector<std::string> bodies(functions.size());
  uint32_t backedges = 0;
  for (size_t i = 0; i < functions.size(); ++i) {
    bodies[i] = emit_function_text(spec, functions, i, names[i], name_map, image, &backedges);
  }
  const uint32_t parts = std::max<uint32_t>(1, spec.parts);
  const std::vector<std::vector<size_t>> members = balance_by_size(bodies, parts);
  for (uint32_t p = 0; p < parts; ++p) {
    std::string text = "// Generated by velantric_codegen.\n#include \"translated_prelude.h\"\n#include \"" +
                       decls_name + "\"\n\nextern \"C\" {\n";
    for (size_t i : members[p]) text += bodies[i];
    text += "}  // extern \"C\"\n";
    const std::string path = spec.out_dir + "/" + spec.prefix + "_part_" + std::to_string(p) + ".cpp";
    if (!write_file(path, text, error)) return false;
  }
  if (idle_backedges != nullptr) *idle_backedges = backedges;
  return true;
}

}  // namespace velantric::codegen
