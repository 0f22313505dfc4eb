# libm8 found, loaded and declared through ctypes.
#
# The library is looked for in this order, and the first place that has it
# is used:
#   1. the file that the environment variable M8_LIBRARY names (an override:
#      when it is set, no other place is tried);
#   2. this package's own folder (libm8.so.1, m8.dll), where an installer or
#      the Windows zip puts the library beside the package;
#   3. the library of the build tree that made this copy of the package
#      (build/python/m8/_build_tree.py, which the build writes and no
#      package carries);
#   4. the system's: libm8.so.1 through the dynamic loader's own search (the
#      path of Debian's libm8-1 package, LD_LIBRARY_PATH), m8.dll on PATH.
#
# The declarations below mirror libm8/m8.h; a test compares the statuses and
# the layout of m8_import_options with the header.

import ctypes
import ctypes.util
import os
import sys

if sys.platform == "win32":
    LIBRARY_NAME = "m8.dll"
elif sys.platform == "darwin":
    LIBRARY_NAME = "libm8.1.dylib"
else:
    LIBRARY_NAME = "libm8.so.1"

ENVIRONMENT_VARIABLE = "M8_LIBRARY"


class ImportOptions(ctypes.Structure):
    """m8_import_options, field for field."""

    _fields_ = [
        ("size", ctypes.c_size_t),
        ("palette", ctypes.POINTER(ctypes.c_ubyte)),
        ("dither", ctypes.c_int),
        ("transparent_index", ctypes.c_int),
        ("background", ctypes.c_ubyte * 3),
        ("reserved_byte", ctypes.c_ubyte),
        ("linear", ctypes.c_int),
        ("chain_palette", ctypes.c_int),
        ("reserved_int", ctypes.c_int * 6),
        ("reserved_pointer", ctypes.c_void_p * 4),
    ]


_texture_p = ctypes.c_void_p
_status = ctypes.c_int
_uint_p = ctypes.POINTER(ctypes.c_uint)
_bytes_p = ctypes.POINTER(ctypes.c_ubyte)

# name: (result type, argument types)
_PROTOTYPES = {
    "m8_version": (ctypes.c_char_p, []),
    "m8_status_text": (ctypes.c_char_p, [_status]),
    "m8_read_file": (_status, [ctypes.c_char_p, ctypes.POINTER(_texture_p)]),
    "m8_read_memory": (_status, [ctypes.c_void_p, ctypes.c_size_t, ctypes.POINTER(_texture_p)]),
    "m8_write_file": (_status, [_texture_p, ctypes.c_char_p]),
    "m8_write_memory": (
        _status,
        [_texture_p, ctypes.POINTER(ctypes.c_void_p), ctypes.POINTER(ctypes.c_size_t)],
    ),
    "m8_texture_free": (None, [_texture_p]),
    "m8_free": (None, [ctypes.c_void_p]),
    "m8_texture_name": (ctypes.c_char_p, [_texture_p]),
    "m8_texture_aux_name": (ctypes.c_char_p, [_texture_p]),
    "m8_texture_version": (ctypes.c_uint32, [_texture_p]),
    "m8_texture_attributes": (None, [_texture_p, ctypes.POINTER(ctypes.c_uint32)]),
    "m8_texture_palette": (_bytes_p, [_texture_p]),
    "m8_level_count": (ctypes.c_uint, [_texture_p]),
    "m8_level_pixels": (_bytes_p, [_texture_p, ctypes.c_uint, _uint_p, _uint_p]),
    "m8_import_options_init": (None, [ctypes.POINTER(ImportOptions)]),
    "m8_import_file": (
        _status,
        [ctypes.c_char_p, ctypes.POINTER(ImportOptions), ctypes.POINTER(_texture_p)],
    ),
    "m8_make_indexed": (
        _status,
        [
            ctypes.c_char_p,
            ctypes.c_uint,
            ctypes.c_uint,
            ctypes.c_void_p,
            ctypes.c_void_p,
            ctypes.POINTER(_texture_p),
        ],
    ),
    "m8_make_rgba": (
        _status,
        [
            ctypes.c_char_p,
            ctypes.c_uint,
            ctypes.c_uint,
            ctypes.c_void_p,
            ctypes.POINTER(ImportOptions),
            ctypes.POINTER(_texture_p),
        ],
    ),
}


def _build_tree_library():
    try:
        from . import _build_tree
    except ImportError:
        return None
    return _build_tree.LIBRARY


def _system_library():
    if sys.platform == "win32":
        # Python 3.8 and later no longer search PATH for a DLL named without
        # a folder; find_library does.
        return ctypes.util.find_library("m8")
    return LIBRARY_NAME


def _candidates():
    """The places to try, in order, as (path or name, where it came from)."""
    override = os.environ.get(ENVIRONMENT_VARIABLE)
    if override:
        return [(override, ENVIRONMENT_VARIABLE)]
    places = [
        (
            os.path.join(os.path.dirname(os.path.abspath(__file__)), LIBRARY_NAME),
            "the package's folder",
        )
    ]
    build_tree = _build_tree_library()
    if build_tree:
        places.append((build_tree, "the build tree"))
    system = _system_library()
    if system:
        places.append((system, "the system"))
    return places


def _load():
    tried = []
    for place, origin in _candidates():
        if os.path.dirname(place) and not os.path.exists(place):
            tried.append(f"{place} ({origin}: no such file)")
            continue
        try:
            library = ctypes.CDLL(place)
        except OSError as error:
            tried.append(f"{place} ({origin}: {error})")
            continue
        return library, place
    raise ImportError(
        "libm8 was not found; set M8_LIBRARY to the path of "
        f"{LIBRARY_NAME} or install the library. Tried: " + "; ".join(tried)
    )


def _declare(library):
    for name, (result, arguments) in _PROTOTYPES.items():
        try:
            function = getattr(library, name)
        except AttributeError:
            raise ImportError(f"{library._name} is not libm8: it has no {name}") from None
        function.restype = result
        function.argtypes = arguments


lib, path = _load()
_declare(lib)
