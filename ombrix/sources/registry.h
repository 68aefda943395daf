// The source types the user chooses from, without the devices' own declarations.
#pragma once

#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "ombrix/sources/base.h"

namespace ombrix::sources {

using SourceFactory = std::function<std::shared_ptr<BaseSource>()>;

// One selectable source type: its display name, its settings key and how to make one.
struct SourceType {
    std::string_view name;
    std::string_view kind;
    SourceFactory create;
};

// The source types in the order the user is offered them.
extern const std::vector<SourceType> SOURCES;
// The entry of that display name, or none.
const SourceType* find_source(std::string_view name);

}  // namespace ombrix::sources
