/*
 * Supplies the Mac keychain's fixed texts. asksForPassword is true, matching the password prompt
 * that trustDetail tells the user about.
 */
#include "system/formats/CertificateTrustTexts.hpp"

namespace quibex {

// Sets all six fields. Designated initialisers must follow the struct's declaration order.
CertificateTrustTexts CertificateTrustTexts::macKeychain() {
    return {
        .rowTitle = "Keychain trust",
        .rowDetail = "Lets Mac apps (Safari, Chrome, curl, your app) accept Quibex's mocked HTTPS responses.",
        .asksForPassword = true,
        .trustTitle = "Trusting Quibex's certificate in your login keychain",
        .trustDetail = "Adds \u201CQuibex Root CA\u201D to your login keychain and marks it trusted, so Mac "
                       "apps accept Quibex's mocked HTTPS responses. macOS asks for your password.",
        .untrustTitle = "Removing Quibex's certificate from your login keychain",
    };
}

} // namespace quibex
