/* The launcher's table of mod operations and the flat records they fill.
 *
 * The launcher knows nothing of a program's mod catalogue: it lists,
 * switches, installs, removes and commits mods only through this table of
 * plain function pointers, and reads what the operations write into the
 * fixed-size records below. Every text member is a NUL-terminated char array
 * that the provider zeroes and fills with at most its size minus one bytes.
 * Operations returning int give 1 for success and 0 for failure; every
 * operation receives the table's `context` first.
 *
 * The record layouts are shared with providers built separately, so each
 * size is pinned below. */
#ifndef TARSEL_LAUNCHER_MOD_PROVIDER_H
#define TARSEL_LAUNCHER_MOD_PROVIDER_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#define TARSEL_MOD_STATIC_ASSERT(condition, text) static_assert(condition, text)
#else
#define TARSEL_MOD_STATIC_ASSERT(condition, text) _Static_assert(condition, text)
#endif

typedef struct TarselLauncherCModAuthorLink {
  char name[64];
  char url[256];
} TarselLauncherCModAuthorLink;

typedef struct TarselLauncherCModPackage {
  char id[96];
  char version[32];
  char name[128];
  char author[96];
  TarselLauncherCModAuthorLink author_links[8];
  int32_t author_link_count;
  char description[512];
  char license[64];
  char source_label[128];
  char source_url[256];
  char status[256];
  int32_t enabled;
  int32_t option_count;
  int32_t removable;
  int32_t needs_attention;
} TarselLauncherCModPackage;

typedef struct TarselLauncherCModVersion {
  char version[32];
  int32_t selected;
  int32_t removable;
} TarselLauncherCModVersion;

typedef struct TarselLauncherCModFeature {
  char id[96];
  char package_id[96];
  char version[32];
  char package_name[128];
  char name[128];
  char author[96];
  TarselLauncherCModAuthorLink author_links[8];
  int32_t author_link_count;
  char description[512];
  char source_label[128];
  char source_url[256];
  char group[96];
  char status[256];
  int32_t enabled;
  int32_t option_count;
  int32_t needs_attention;
  int32_t camera_controls;
  int32_t developer_only;
  int32_t maturity; /* 0 normal, 1 experimental, 2 developer work */
} TarselLauncherCModFeature;

/* Option types. */
enum {
  TARSEL_MOD_OPTION_BOOLEAN = 0,
  TARSEL_MOD_OPTION_CHOICE = 1,
  TARSEL_MOD_OPTION_INTEGER = 2,
  TARSEL_MOD_OPTION_TEXT = 3
};

typedef struct TarselLauncherCModOption {
  char id[96];
  char label[128];
  char description[512];
  char group[96];
  char value[128];
  char default_value[128];
  int32_t type;
  int64_t min;
  int64_t max;
  int64_t step;
  int32_t choice_count;
  int32_t read_only;
} TarselLauncherCModOption;

typedef struct TarselLauncherCModChoice {
  char value[128];
  char label[128];
} TarselLauncherCModChoice;

typedef struct TarselLauncherCModDiagnostic {
  int32_t severity; /* 2: an error */
  char code[192];
  char message[512];
  char other_package[96];
  char other_feature[96];
} TarselLauncherCModDiagnostic;

/* One file or folder a feature needs, for the launcher's resource pane. */
typedef struct TarselLauncherCModResource {
  char id[96];
  char label[128];
  char description[512];
  char path[1024];
  char summary[256];
  char patterns[128]; /* comma-separated */
  char pattern_description[128];
  int32_t required;
  int32_t valid;
  char kind[64]; /* "directory" or "folder" make it a folder */
} TarselLauncherCModResource;

TARSEL_MOD_STATIC_ASSERT(sizeof(TarselLauncherCModAuthorLink) == 320, "author link layout");
TARSEL_MOD_STATIC_ASSERT(sizeof(TarselLauncherCModPackage) == 4148, "package record layout");
TARSEL_MOD_STATIC_ASSERT(sizeof(TarselLauncherCModVersion) == 40, "version record layout");
TARSEL_MOD_STATIC_ASSERT(sizeof(TarselLauncherCModFeature) == 4412, "feature record layout");
TARSEL_MOD_STATIC_ASSERT(sizeof(TarselLauncherCModOption) == 1128, "option record layout");
TARSEL_MOD_STATIC_ASSERT(sizeof(TarselLauncherCModChoice) == 256, "choice record layout");
TARSEL_MOD_STATIC_ASSERT(sizeof(TarselLauncherCModDiagnostic) == 900, "diagnostic record layout");
TARSEL_MOD_STATIC_ASSERT(sizeof(TarselLauncherCModResource) == 2344, "resource record layout");

typedef struct TarselLauncherCModProvider {
  void* context;
  int (*package_count)(void* context);
  int (*package_get)(void* context, int index, TarselLauncherCModPackage* out);
  int (*option_get)(void* context, const char* package_id, int index, TarselLauncherCModOption* out);
  int (*choice_get)(void* context, const char* package_id, const char* option_id, int index,
                    TarselLauncherCModChoice* out);
  int (*version_count)(void* context, const char* package_id);
  int (*version_get)(void* context, const char* package_id, int index,
                     TarselLauncherCModVersion* out);
  int (*install)(void* context, const char* archive_path);
  int (*remove)(void* context, const char* package_id, const char* version);
  int (*enable)(void* context, const char* package_id, int enabled);
  int (*select)(void* context, const char* package_id, const char* version);
  int (*set_option)(void* context, const char* package_id, const char* option_id,
                    const char* value);
  int (*commit)(void* context, const char* rom_path);
  const char* (*error)(void* context);
  int (*feature_count)(void* context);
  int (*feature_get)(void* context, int index, TarselLauncherCModFeature* out);
  int (*feature_option_get)(void* context, const char* package_id, const char* feature_id,
                            int index, TarselLauncherCModOption* out);
  int (*feature_choice_get)(void* context, const char* package_id, const char* feature_id,
                            const char* option_id, int index, TarselLauncherCModChoice* out);
  int (*feature_enable)(void* context, const char* package_id, const char* feature_id,
                        int enabled);
  int (*feature_set_option)(void* context, const char* package_id, const char* feature_id,
                            const char* option_id, const char* value);
  int (*diagnostic_count)(void* context, const char* package_id, const char* feature_id);
  int (*diagnostic_get)(void* context, const char* package_id, const char* feature_id, int index,
                        TarselLauncherCModDiagnostic* out);
  const char* archive_extension;
  const char* archive_description;
  /* Optional from here on: the launcher checks each hook for null and reads
   * a zero flag as switched off. */
  int (*lobby_apply)(void* context, const char* rom_path);
  int (*resource_count)(void* context, const char* package_id, const char* feature_id);
  int (*resource_get)(void* context, const char* package_id, const char* feature_id, int index,
                      TarselLauncherCModResource* out);
  int (*resource_set)(void* context, const char* package_id, const char* feature_id,
                      const char* resource_id, const char* path);
  /* Packages that failed to load. */
  int (*load_error_count)(void* context);
  int (*load_error_get)(void* context, int index, TarselLauncherCModDiagnostic* out);
  int32_t conceal_developer_features;
  /* A provider with a preparation step does the slow part of its commit in
   * `prepare` (run off the launcher's thread) and tells with
   * `preparation_stamp` whether the selection changed since. */
  int32_t has_preparation;
  int (*prepare)(void* context, const char* rom_path);
  uint64_t (*preparation_stamp)(void* context);
  void* reserved;
} TarselLauncherCModProvider;

#undef TARSEL_MOD_STATIC_ASSERT

#ifdef __cplusplus
}  /* extern "C" */
#endif

#endif /* TARSEL_LAUNCHER_MOD_PROVIDER_H */
