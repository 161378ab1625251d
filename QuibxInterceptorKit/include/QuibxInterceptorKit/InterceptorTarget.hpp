#pragma once

#include <optional>
#include <string>

namespace quibex {

// One routing target whose state an interceptor reports; identified by `id`.
struct InterceptorTarget {
    enum class Kind { simulator, system, app };
    enum class State { active, inactive, error };

    std::string id;
    std::string name;
    Kind kind = Kind::system;
    State state = State::inactive;
    std::optional<std::string> detail;

    bool operator==(const InterceptorTarget&) const = default;
};

} // namespace quibex
