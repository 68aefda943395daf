#include "hxcommon/product.h"

#include <algorithm>
#include <cctype>
#include <mutex>

namespace hx {

std::string Product::log_file() const {
    std::string lower = dir_name;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower + ".log";
}

namespace product {
namespace {

std::mutex mutex;
Product& current() {
    static Product record;
    return record;
}

}  // namespace

Product configure(Product p) {
    std::lock_guard lock(mutex);
    current() = std::move(p);
    return current();
}

Product get() {
    std::lock_guard lock(mutex);
    return current();
}

}  // namespace product
}  // namespace hx
