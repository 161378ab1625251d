#include "QuibxInterceptorKit/InterceptorMessage.hpp"

#include "DomMessageReader.hpp"
#include "MessageReader.hpp"
#include "MessageWriter.hpp"
#include "WireValues.hpp"

namespace quibex {

std::string_view InterceptorMessage::type() const {
    return WireValues::tags.at(value.index());
}

std::string InterceptorMessage::jsonString() const {
    std::string out;
    out.reserve(256);
    MessageWriter::write(out, *this);
    return out;
}

InterceptorMessage InterceptorMessage::fromJsonString(std::string_view text) {
    if (auto message = MessageReader::read(text)) {
        return std::move(*message);
    }
    // Failures, and the few texts the streaming reader leaves alone, are decided by the document
    // reader, which also words the failure.
    return DomMessageReader::read(text);
}

} // namespace quibex
