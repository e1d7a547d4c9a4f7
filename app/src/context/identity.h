#pragma once
// Who the program is. Each text stands where it shows; the three version texts are separate
// facts and none is derived from another.

namespace thudwick::identity {

inline constexpr const char* kDisplayName = "Thudwick";
/// The configuration's and the package's version; 0.1.3.0 in the numeric resource fields.
inline constexpr const char* kVersion = "0.1.3";
/// The text FileVersion and ProductVersion of the executable's version resource.
inline constexpr const char* kResourceVersionText = "0.1.0";
/// The fixed text in the settings page's header.
inline constexpr const char* kPageVersionText = "v1.0.0";
inline constexpr const char* kIdentifier = "com.thudwick.desktop";
inline constexpr const char* kLowerCaseName = "thudwick";

} // namespace thudwick::identity
