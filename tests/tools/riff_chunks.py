"""Chunks of the files the render tests build byte by byte and read back: RIFF (sizes
little-endian), AIFF (big-endian) and W64 (a GUID and a 64-bit size that counts its header)."""
import struct

W64_SUFFIX = bytes.fromhex('f3acd3118cd100c04f8edb8a')
W64_LIST = b'list' + bytes.fromhex('2f91cf11a5d628db04c10000')


def chunk(id, body, big=False, size=None):
    """A RIFF chunk, or with big=True an AIFF one: the id, the body's size (or `size`, to claim
    another), the body, and a pad byte after a body of odd size."""
    return id + struct.pack('>I' if big else '<I', len(body) if size is None else size) + body + (b'\0' if len(body) % 2 else b'')


def walk(d):
    """(id, body) of each top-level chunk of a RIFF, AIFF or W64 file's bytes, in order. A W64 chunk
    goes by the FourCC its GUID begins with when the rest is the W64 suffix, LIST for W64's list,
    else by its GUID in hex."""
    w64, big = d[:4] == b'riff', d[:4] == b'FORM'
    i = 40 if w64 else 12
    while i + (24 if w64 else 8) <= len(d):
        if w64:
            guid, size = d[i:i + 16], struct.unpack('<Q', d[i + 16:i + 24])[0] - 24
            id = guid[:4] if guid[4:] == W64_SUFFIX else b'LIST' if guid == W64_LIST else guid.hex().encode()
            yield id, d[i + 24:i + 24 + size]
            i += (24 + size + 7) // 8 * 8
        else:
            size = struct.unpack('>I' if big else '<I', d[i + 4:i + 8])[0]
            yield d[i:i + 4], d[i + 8:i + 8 + size]
            i += 8 + size + (size & 1)
