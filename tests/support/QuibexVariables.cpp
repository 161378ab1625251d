/*
 * Unsets the proxy, certificate-bundle and runtime-option variables, in both upper- and lower-case
 * spellings where both exist, through the TemporaryHome, so they stay unset for the life of
 * `home`.
 */
#include "support/QuibexVariables.hpp"

namespace quibex::testing {

void clearQuibexVariables(TemporaryHome& home) {
    for (const char* name :
         {"QUIBEX_PROXY", "HTTP_PROXY", "HTTPS_PROXY", "http_proxy", "https_proxy", "NO_PROXY", "no_proxy",
          "ALL_PROXY", "all_proxy", "NODE_OPTIONS", "NODE_EXTRA_CA_CERTS", "SSL_CERT_FILE", "SSL_CERT_DIR",
          "REQUESTS_CA_BUNDLE", "CURL_CA_BUNDLE", "GIT_SSL_CAINFO", "PERL_LWP_SSL_CA_FILE", "HTTPS_CA_FILE",
          "WGETRC", "PYTHONPATH", "npm_config_cafile", "NPM_CONFIG_CAFILE", "PHP_INI_SCAN_DIR", "PHPRC",
          "JAVA_TOOL_OPTIONS"})
        home.unsetEnvironment(name);
}

} // namespace quibex::testing
