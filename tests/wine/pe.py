"""What the start-up tests read from a Windows PE32+ file: its section names,
its COFF symbol table and the DLLs it needs, at load time and delayed."""
import struct
from pathlib import Path

IMPORT_DIRECTORY = 1
DELAY_IMPORT_DIRECTORY = 13


class Image:
    def __init__(self, path):
        self.data = data = Path(path).read_bytes()
        if data[:2] != b"MZ":
            raise ValueError(f"{path}: not an executable")
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        if data[pe:pe + 4] != b"PE\0\0":
            raise ValueError(f"{path}: no PE header")
        (self.machine, sections, _, self.symbol_table, self.symbol_count, optional_size,
         _) = struct.unpack_from("<HHIIIHH", data, pe + 4)
        optional = pe + 24
        if struct.unpack_from("<H", data, optional)[0] != 0x20B:
            raise ValueError(f"{path}: not PE32+")
        count = struct.unpack_from("<I", data, optional + 108)[0]
        self.directories = [struct.unpack_from("<II", data, optional + 112 + 8 * i) for i in range(count)]
        self.sections = []  # (name, virtual address, virtual size, file offset, file size)
        table = optional + optional_size
        for i in range(sections):
            name, vsize, va, raw_size, raw_offset = struct.unpack_from("<8sIIII", data, table + 40 * i)
            self.sections.append((name.rstrip(b"\0").decode("latin-1"), va, vsize, raw_offset, raw_size))

    def section_names(self):
        return [s[0] for s in self.sections]

    def _offset(self, rva):
        for _, va, vsize, raw_offset, raw_size in self.sections:
            if va <= rva < va + max(vsize, raw_size):
                return raw_offset + rva - va
        raise ValueError(f"RVA {rva:#x} lies in no section")

    def _string(self, rva):
        start = self._offset(rva)
        return self.data[start:self.data.index(b"\0", start)].decode("ascii")

    def _table(self, directory, entry_size, name_field):
        """The DLL names of a descriptor table that ends with a zero name."""
        rva, size = self.directories[directory] if directory < len(self.directories) else (0, 0)
        names = []
        if not rva:
            return names
        at = self._offset(rva)
        while True:
            name = struct.unpack_from("<I", self.data, at + 4 * name_field)[0]
            if not name:
                return names
            names.append(self._string(name))
            at += entry_size

    def imported_dlls(self):
        """Every DLL the file names, as written there."""
        return (self._table(IMPORT_DIRECTORY, 20, 3) +        # Name is the 4th field
                self._table(DELAY_IMPORT_DIRECTORY, 32, 1))   # DllNameRVA the 2nd
