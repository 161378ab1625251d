# Loaded by every Python program the quibex command starts (its folder leads PYTHONPATH).
# aiohttp ignores the proxy variables unless a session is made with trust_env=True: this makes that
# the default once aiohttp's client has loaded. A session the program makes with trust_env=False keeps
# its choice. Then it runs the sitecustomize it hides (Debian ships one).
import builtins
import os
import runpy
import sys

_plain_import = builtins.__import__


def _default_trust_env(session_class):
    original = session_class.__init__

    def __init__(self, *arguments, **options):
        options.setdefault("trust_env", True)
        original(self, *arguments, **options)

    session_class.__init__ = __init__


def _import_watching_for_aiohttp(*arguments, **options):
    # One dictionary look-up after each import until aiohttp's client has its session class; then
    # the plain import comes back, so nothing is left in the way.
    module = _plain_import(*arguments, **options)
    client = sys.modules.get("aiohttp.client")
    if client is not None and hasattr(client, "ClientSession"):
        builtins.__import__ = _plain_import
        _default_trust_env(client.ClientSession)
    return module


builtins.__import__ = _import_watching_for_aiohttp


def _run_hidden_sitecustomize():
    here = os.path.dirname(os.path.abspath(__file__))
    for entry in sys.path:
        folder = os.path.abspath(entry or ".")
        hidden = os.path.join(folder, "sitecustomize.py")
        if folder != here and os.path.isfile(hidden):
            runpy.run_path(hidden, run_name="sitecustomize")
            return


_run_hidden_sitecustomize()
