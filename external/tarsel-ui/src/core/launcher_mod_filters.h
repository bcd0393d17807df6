// Which mod features and packages the launcher lists. The mod system may
// mark a feature developer-only, and a provider may ask, through its
// conceal flag, that such features be hidden. No state: each call reads the
// provider table and fetches features through it where it must.
#pragma once

#include "core/tarsel_launcher_mod_provider.h"

extern "C" {

// 1 when the feature is developer-only and the provider conceals those.
int launcher_mod_feature_concealed(const TarselLauncherCModProvider* provider,
                                   const TarselLauncherCModFeature* feature);
// Ordinary features always; a developer-only one only when enabled and not
// concealed.
int launcher_mod_feature_listed(const TarselLauncherCModProvider* provider,
                                const TarselLauncherCModFeature* feature);
// 1 unless every feature the package owns is concealed.
int launcher_mod_package_listed(const TarselLauncherCModProvider* provider,
                                const TarselLauncherCModPackage* package);
// How many of the provider's features `launcher_mod_feature_listed` lists.
int launcher_mod_listed_feature_count(const TarselLauncherCModProvider* provider);

}  // extern "C"
