#pragma once
// Content-security policy text handling: hash sources for scripts and the
// policy a served page carries.

#include <string>
#include <string_view>
#include <vector>

namespace tovali::bridge {

// "'sha256-" + base64(SHA-256(script)) + "'": 53 characters.
std::string script_hash_source(std::string_view script);

// Splits the policy at ";", trims each directive, appends `extra_script_sources`
// to `script-src` (adding the directive when missing) and joins the
// directives again with "; " in their original order.
std::string policy_with_script_sources(std::string_view policy, const std::vector<std::string>& extra_script_sources);

}  // namespace tovali::bridge
