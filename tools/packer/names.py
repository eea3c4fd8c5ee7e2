"""The names shared with the host, read from its headers (tools/ketra_names.py)."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from ketra_names import RESOURCES as RES  # noqa: E402,F401

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
TOOLS = os.path.join(ROOT, "tools")
__all__ = ["RES", "ROOT", "TOOLS"]
