#pragma once
// What browsers send in a form's body (application/x-www-form-urlencoded).

#include "common/error.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quib::quibd::pages {

using formFields = std::vector<std::pair<std::string, std::string>>;

// name=value pairs joined by '&'; '+' stands for a space and %XX for a byte.
// A bad escape, or a name or value that is not valid UTF-8, fails the form.
result<formFields> parseForm(std::string_view body);

// Overwrites every name and value, for a form that held a secret.
void wipeForm(formFields& fields);

// The value of the first field with this name, or nothing.
std::optional<std::string_view> formValue(const formFields& fields, std::string_view name);

} // namespace quib::quibd::pages
