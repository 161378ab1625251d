// Checks the streaming message reader and the direct writer against the document-based reference
// for every input: the same message or the same failure (coding path and description) from the
// same text, and the same text from the same message. The input is read twice: as a text (raw
// bytes, then repaired as the connection does) and as the makings of a message with arbitrary
// strings, ill-formed UTF-8 and control characters included.
#include "QuibxInterceptorKit/InterceptorMessage.hpp"
#include "reference/ReferenceMessageCodec.hpp"

#include <QuibexText/Utf8.hpp>
#include <cstdlib>
#include <fuzzer/FuzzedDataProvider.h>
#include <variant>

namespace {

using quibex::InterceptorMessage;

void compareReaders(std::string_view text) {
    const auto current = quibex::reference::currentOutcome(text);
    if (current != quibex::reference::referenceOutcome(text)) {
        std::abort();
    }
    if (current.message && current.message->jsonString() != quibex::reference::jsonString(*current.message)) {
        std::abort();
    }
}

template <class E> E pick(FuzzedDataProvider& input, int count) {
    return static_cast<E>(input.ConsumeIntegralInRange<int>(0, count));
}

std::optional<std::string> maybeText(FuzzedDataProvider& input) {
    if (input.ConsumeBool()) {
        return std::nullopt;
    }
    return input.ConsumeRandomLengthString(64);
}

InterceptorMessage makeMessage(FuzzedDataProvider& input) {
    const auto text = [&] { return input.ConsumeRandomLengthString(64); };
    // One past the last case of each enumeration: the writers must agree on values outside it too.
    switch (input.ConsumeIntegralInRange<int>(0, 7)) {
    case 0: {
        InterceptorMessage::Hello hello;
        for (int n = input.ConsumeIntegralInRange<int>(0, 3); n > 0; --n) {
            hello.versions.push_back(input.ConsumeIntegral<std::int64_t>());
        }
        hello.interceptor = {text(), text(), pick<quibex::InterceptorInfo::Kind>(input, 3), text()};
        hello.pairingCode = maybeText(input);
        hello.token = maybeText(input);
        return hello;
    }
    case 1: {
        InterceptorMessage::Targets targets;
        for (int n = input.ConsumeIntegralInRange<int>(0, 3); n > 0; --n) {
            targets.targets.push_back({text(), text(), pick<quibex::InterceptorTarget::Kind>(input, 3),
                                       pick<quibex::InterceptorTarget::State>(input, 3), maybeText(input)});
        }
        return targets;
    }
    case 2:
        return InterceptorMessage::CertificateRequest{};
    case 3:
        return InterceptorMessage::AwaitingApproval{text()};
    case 4:
        return InterceptorMessage::Welcome{input.ConsumeIntegral<std::int64_t>(), text(), text()};
    case 5:
        return InterceptorMessage::Rejected{pick<InterceptorMessage::Rejection>(input, 4), text()};
    case 6:
        return InterceptorMessage::Certificate{text()};
    default: {
        quibex::InterceptorConfiguration configuration;
        configuration.enabled = input.ConsumeBool();
        configuration.proxyHost = text();
        configuration.proxyPort = input.ConsumeIntegral<std::int64_t>();
        configuration.pacURL = text();
        for (int n = input.ConsumeIntegralInRange<int>(0, 3); n > 0; --n) {
            configuration.hosts.push_back(text());
        }
        return InterceptorMessage::Configuration{std::move(configuration)};
    }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view raw(reinterpret_cast<const char*>(data), size);
    compareReaders(raw);
    const std::string repaired = quibex::Utf8::repaired(raw);
    if (repaired != raw) {
        compareReaders(repaired);
    }

    FuzzedDataProvider input(data, size);
    const InterceptorMessage message = makeMessage(input);
    const std::string written = message.jsonString();
    if (written != quibex::reference::jsonString(message)) {
        std::abort();
    }
    compareReaders(written);
    return 0;
}
