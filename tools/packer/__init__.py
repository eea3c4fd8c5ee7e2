"""The installer packer behind tools/pack-installer.

cli reads the command line into a Plan (plan); the plan is then either
described (--dry-run) or carried out. The pieces: settings (what the settings
and scripts assign and read, and the settings' forms), chunks (Lua sources to
chunks), payload (names, staging, the archive), skin, pe (PE headers through
pefile), signing, link (resource script, windres, the linker).
"""
