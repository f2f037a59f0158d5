"""Reads the resources of a Windows program (a PE file) without Windows: its icons, its version
information and its manifest. Used by smoke.py on the built programs and the installer."""
import struct

RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24


def resources(image):
    """{(type, name, language): bytes}; names and types given by string come as str."""
    if image[:2] != b"MZ":
        raise ValueError("not a Windows program")
    pe = struct.unpack_from("<I", image, 0x3C)[0]
    if image[pe:pe + 4] != b"PE\0\0":
        raise ValueError("no PE header")
    sections, optional_size = struct.unpack_from("<H12xH", image, pe + 6)
    optional = pe + 24
    magic = struct.unpack_from("<H", image, optional)[0]
    directories = optional + (112 if magic == 0x20B else 96)
    rsrc_rva, rsrc_size = struct.unpack_from("<II", image, directories + 2 * 8)
    if not rsrc_rva:
        return {}
    table = []
    for i in range(sections):
        at = optional + optional_size + 40 * i
        virtual_size, address, raw_size, raw_at = struct.unpack_from("<IIII", image, at + 8)
        table.append((address, max(virtual_size, raw_size), raw_at))

    def offset(rva):
        for address, size, raw_at in table:
            if address <= rva < address + size:
                return rva - address + raw_at
        raise ValueError(f"address {rva:#x} in no section")

    base = offset(rsrc_rva)

    def name_of(field):
        if field & 0x80000000:
            at = base + (field & 0x7FFFFFFF)
            length = struct.unpack_from("<H", image, at)[0]
            return image[at + 2:at + 2 + 2 * length].decode("utf-16-le")
        return field

    found = {}

    def walk(at, path):
        named, numbered = struct.unpack_from("<HH", image, base + at + 12)
        for i in range(named + numbered):
            name, target = struct.unpack_from("<II", image, base + at + 16 + 8 * i)
            here = path + (name_of(name),)
            if target & 0x80000000:
                walk(target & 0x7FFFFFFF, here)
            else:
                data_rva, size = struct.unpack_from("<II", image, base + target)
                found[here] = image[offset(data_rva):offset(data_rva) + size]

    walk(0, ())
    return found


def of_type(found, kind):
    """{name: bytes} of one type, any language."""
    return {key[1]: data for key, data in found.items() if key[0] == kind}


def icons(found):
    """Each icon group: {group name: [(width, height, bits, image bytes)]}; 256 reads as 256."""
    images = of_type(found, RT_ICON)
    groups = {}
    for name, data in of_type(found, RT_GROUP_ICON).items():
        count = struct.unpack_from("<H", data, 4)[0]
        entries = []
        for i in range(count):
            width, height, _, _, _, bits, _, ident = struct.unpack_from("<BBBBHHIH", data, 6 + 14 * i)
            entries.append((width or 256, height or 256, bits, images.get(ident, b"")))
        groups[name] = entries
    return groups


def icon_file_images(ico):
    """The images of an .ico file: [(width, height, bits, image bytes)]."""
    count = struct.unpack_from("<H", ico, 4)[0]
    out = []
    for i in range(count):
        width, height, _, _, _, bits, size, at = struct.unpack_from("<BBBBHHII", ico, 6 + 16 * i)
        out.append((width or 256, height or 256, bits, ico[at:at + size]))
    return out


def _block(data, at):
    """One node of the version information: (key, value, children) and where it ends."""
    length, value_length, text = struct.unpack_from("<HHH", data, at)
    end = at + length
    key_at = key_end = at + 6
    while data[key_end:key_end + 2] != b"\0\0":
        key_end += 2
    key = data[key_at:key_end].decode("utf-16-le")
    here = (key_end + 2 + 3) & ~3
    size = value_length * 2 if text else value_length
    value = data[here:here + size]
    if text:
        value = value.decode("utf-16-le").rstrip("\0")
    here = (here + size + 3) & ~3
    children = []
    while here < end:
        child, child_end = _block(data, here)
        children.append(child)
        here = (child_end + 3) & ~3
    return (key, value, children), end


def version(found):
    """(file version, product version, {string name: text}) of the first version resource."""
    data = next(iter(of_type(found, RT_VERSION).values()), None)
    if data is None:
        return None
    (key, fixed, children), _ = _block(data, 0)
    signature, _, file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<IIIIII", fixed, 0)
    if key != "VS_VERSION_INFO" or signature != 0xFEEF04BD:
        raise ValueError("not version information")

    def four(ms, ls):
        return (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)

    strings = {}
    for child_key, _, tables in children:
        if child_key == "StringFileInfo":
            for _, _, entries in tables:
                for name, text, _ in entries:
                    strings[name] = text
    return four(file_ms, file_ls), four(product_ms, product_ls), strings


def manifest(found):
    data = next(iter(of_type(found, RT_MANIFEST).values()), None)
    return None if data is None else data.decode("utf-8", "replace")
