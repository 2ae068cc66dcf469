#!/bin/sh
# ThreadSanitizer's shadow memory can collide with randomised mappings on kernels with many
# mmap random bits; run without address randomisation where the sandbox allows it.
if setarch -R true 2>/dev/null; then
  exec setarch -R "$@"
fi
exec "$@"
