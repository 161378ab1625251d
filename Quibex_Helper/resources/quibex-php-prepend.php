<?php
// Run before every PHP script the quibex command starts (auto_prepend_file). PHP's http and https
// stream wrappers (file_get_contents, fopen) ignore the proxy variables; this gives them a default
// context that sends their requests through the proxy those variables name. A context the script
// passes itself still wins.
(function () {
    $proxy = getenv('https_proxy') ?: getenv('HTTPS_PROXY') ?: getenv('http_proxy') ?: getenv('HTTP_PROXY');
    $parts = $proxy ? parse_url(strpos($proxy, '://') === false ? 'http://' . $proxy : $proxy) : false;
    if (!$parts || ($parts['scheme'] ?? 'http') !== 'http' || !isset($parts['host'])) {
        return;
    }
    $options = ['proxy' => 'tcp://' . $parts['host'] . ':' . ($parts['port'] ?? 80), 'request_fulluri' => true];
    if (isset($parts['user'])) {
        $options['header'] = 'Proxy-Authorization: Basic ' .
            base64_encode(urldecode($parts['user']) . ':' . urldecode($parts['pass'] ?? ''));
    }
    stream_context_set_default(['http' => $options]);
})();
