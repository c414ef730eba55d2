#pragma once

#include <algorithm>

#include "sarvik/json/json.h"

namespace sarvik::protocol {

// The value with every object's members in ascending byte order of their names, as the
// value-tree writers promise.
inline json::Value sorted_members(json::Value v) {
  if (json::Array* a = v.as_array()) {
    for (json::Value& e : *a) e = sorted_members(std::move(e));
    return v;
  }
  if (json::Object* o = v.as_object()) {
    std::vector<json::Object::Member> members(o->begin(), o->end());
    std::stable_sort(members.begin(), members.end(),
                     [](const auto& x, const auto& y) { return x.first < y.first; });
    json::Object out;
    for (auto& [k, e] : members) out.push_back(std::move(k), sorted_members(std::move(e)));
    return out;
  }
  return v;
}

}  // namespace sarvik::protocol
