# Loaded by every Python program the quibex command starts (its folder leads PYTHONPATH).
# aiohttp ignores the proxy variables unless a session is made with trust_env=True: this makes that
# the default when aiohttp is imported, and costs nothing when it isn't. A session the program makes
# with trust_env=False keeps its choice. Then it runs the sitecustomize it hides (Debian ships one).
import importlib.abc
import importlib.machinery
import importlib.util
import os
import sys


class _TrustEnvironmentByDefault(importlib.abc.MetaPathFinder):
    def find_spec(self, name, path=None, target=None):
        if name != "aiohttp.client":
            return None
        others = [finder for finder in sys.meta_path if finder is not self]
        for finder in others:
            spec = finder.find_spec(name, path, target) if hasattr(finder, "find_spec") else None
            if spec is not None and spec.loader is not None and hasattr(spec.loader, "exec_module"):
                load = spec.loader.exec_module

                def exec_module(module, load=load):
                    load(module)
                    _default_trust_env(module.ClientSession)

                spec.loader.exec_module = exec_module
                return spec
        return None


def _default_trust_env(session_class):
    original = session_class.__init__

    def __init__(self, *arguments, **options):
        options.setdefault("trust_env", True)
        original(self, *arguments, **options)

    session_class.__init__ = __init__


sys.meta_path.insert(0, _TrustEnvironmentByDefault())


def _run_hidden_sitecustomize():
    here = os.path.dirname(os.path.abspath(__file__))
    rest = [entry for entry in sys.path if os.path.abspath(entry or ".") != here]
    spec = importlib.machinery.PathFinder.find_spec("sitecustomize", rest)
    if spec is None or spec.loader is None:
        return
    module = importlib.util.module_from_spec(spec)
    sys.modules[__name__] = module
    spec.loader.exec_module(module)


_run_hidden_sitecustomize()
