/* libm8: the texture toolkit's engine as a C library.
 *
 * M8 textures are 8-bit palettised images with a 256-colour palette and a
 * chain of up to sixteen mip levels behind a 1040-byte header. This library
 * reads them, writes them, and makes them from palette indices, from RGBA
 * pixels or from image files (PCX, PNG, TGA, JPEG, BMP), to exactly the
 * bytes that the toolkit's programs write:
 *   - m8_read_file and m8_read_memory take what m8export and m8preview take
 *     of a file and refuse what they refuse;
 *   - m8_make_indexed builds the chain as mipsmith (and pcximport) does for
 *     a PCX of those indices and that palette;
 *   - m8_make_rgba and m8_import_file give what m8import writes for the same
 *     pixels or file with the same options.
 *
 * Conventions:
 *   - Every function that can fail returns an m8_status; m8_status_text
 *     gives its text. A refused input, an I/O failure and a lack of memory
 *     are statuses: nothing aborts, nothing is printed.
 *   - A pointer that a function needs and is given NULL gives
 *     M8_INVALID_ARGUMENT; the texture out-parameter is then left as it was.
 *     On every other failure *texture is set to NULL.
 *   - Memory that the library returns is released by the library: textures
 *     with m8_texture_free, bytes of m8_write_memory with m8_free.
 *   - Threads: any function may be called from several threads at once, on
 *     different textures or on one texture that no thread frees meanwhile.
 *     The library keeps no state between calls, changes no process-wide
 *     setting (locale, signal handlers, the number of threads of other
 *     libraries) and prints nothing. A conversion may use threads of its
 *     own, which end before it returns.
 *   - Pixels are palette indices, one byte each, rows from the top, each row
 *     from left to right, with no padding between rows. A palette is 768
 *     bytes: 256 entries of red, green, blue.
 *
 * Only names that start with m8_ or M8_ belong to the library. */
#ifndef M8_H
#define M8_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32) && !defined(M8_STATIC)
#ifdef M8_BUILDING
#define M8_API __declspec(dllexport)
#else
#define M8_API __declspec(dllimport)
#endif
#elif defined(__GNUC__)
#define M8_API __attribute__((visibility("default")))
#else
#define M8_API
#endif

/* The toolkit's version, which this header and the library share. */
#define M8_VERSION_MAJOR 1
#define M8_VERSION_MINOR 1
#define M8_VERSION_PATCH 0

/* The version of the library that runs, "MAJOR.MINOR.PATCH" (static). */
M8_API const char *m8_version(void);

typedef enum m8_status {
  M8_OK = 0,
  /* A NULL pointer where one is needed, a side of 0, a transparent index
     outside -1..255, options whose size field is not the library's or
     whose reserved fields are not zero. */
  M8_INVALID_ARGUMENT = 1,
  /* The memory that the texture or the image needs cannot be had. */
  M8_OUT_OF_MEMORY = 2,
  /* A file to read cannot be opened (missing, no permission). */
  M8_CANNOT_OPEN = 3,
  /* A file to read opens but reading it fails (a folder, an I/O error). */
  M8_CANNOT_READ = 4,
  /* The output file cannot be created (a missing folder, no permission). */
  M8_CANNOT_CREATE = 5,
  /* Writing the output file, or moving it into place, fails. */
  M8_CANNOT_WRITE = 6,
  /* An image file that is not a readable file of its kind. */
  M8_INVALID_IMAGE = 7,
  /* A sound image file of a variant that is not read (a PCX that is not
     256-colour, a TGA of 16-bit colour-map indices, ...). */
  M8_UNSUPPORTED = 8,
  /* Data end before the image does: a PCX whose data end before its last
     pixel; an M8 of more than 65536 pixels on level 0 that the file does
     not hold whole. */
  M8_CUT_SHORT = 9,
  /* More than 65535 pixels on a side (an image, or an M8's level 0). */
  M8_TOO_LARGE = 10,
  /* A file of no kind that m8_import_file reads (PCX, PNG, TGA, JPEG,
     BMP). */
  M8_NOT_AN_IMAGE = 11,
  /* An M8 whose level 0 has a side of 0 (an empty or all-zero header):
     no pixels to show. */
  M8_NO_PIXELS = 12
} m8_status;

/* The status's text in English, without a final full stop or newline
   ("the file is cut short"); static. An unknown value gives "unknown
   status". */
M8_API const char *m8_status_text(m8_status status);

/* A texture held in memory: its header fields, palette and levels. */
typedef struct m8_texture m8_texture;

/* Reading. The header is read with the bytes that a short file does not
   supply as zero; no magic number or version is checked. Level 0 lies where
   the header's level_offset[0] points and is refused when a side is above
   65535 (M8_TOO_LARGE), when a side is 0 (M8_NO_PIXELS), or when it has
   more than 65536 pixels and the file does not hold them all
   (M8_CUT_SHORT); a level 0 of at most 65536 pixels is read even when the
   file ends before it does, the missing pixels as index 0. Levels 1 to 15
   are counted up to the first whose width is 0; of those, a level is held
   when its sides are those of the chain (each side of level 0 halved per
   level, rounded down, at least 1) and the file holds all its pixels, and
   is left out otherwise (m8_level_pixels gives NULL for it). */
M8_API m8_status m8_read_file(const char *path, m8_texture **texture);
M8_API m8_status m8_read_memory(const void *data, size_t size, m8_texture **texture);

/* Writing: the header (the texture's version, names, palette and
   attributes; the level table of the levels written, back to back from
   offset 1040; zeros elsewhere), then the levels, from level 0 up to the
   first that the texture does not hold. A texture made by this library is
   written to exactly the bytes that the programs write.
   m8_write_file replaces a file at `path` only once the new one is
   complete; a failed write leaves `path` as it was (on a file system
   without unnamed temporary files, a hidden ".texture-XXXXXX" beside it is
   written and renamed, and may stay behind if the process is killed in
   between). m8_write_memory sets *data to a block of *size bytes, to be
   released with m8_free; on failure *data is NULL and *size 0. */
M8_API m8_status m8_write_file(const m8_texture *texture, const char *path);
M8_API m8_status m8_write_memory(const m8_texture *texture, void **data, size_t *size);

/* Releases a texture, or nothing for NULL. */
M8_API void m8_texture_free(m8_texture *texture);
/* Releases the bytes of m8_write_memory, or nothing for NULL. */
M8_API void m8_free(void *data);

/* The texture's name (at most 32 characters: the header's field up to its
   first NUL), its second name (aux_name, carried from WAL sources), its
   version field and its three attribute words (carried from WAL sources,
   else 0). The strings live as long as the texture. */
M8_API const char *m8_texture_name(const m8_texture *texture);
M8_API const char *m8_texture_aux_name(const m8_texture *texture);
M8_API uint32_t m8_texture_version(const m8_texture *texture);
M8_API void m8_texture_attributes(const m8_texture *texture, uint32_t attributes[3]);

/* The 768 bytes of the palette; they live as long as the texture. */
M8_API const unsigned char *m8_texture_palette(const m8_texture *texture);

/* The number of levels, 1 to 16: level 0 and the levels after it up to the
   first absent one, each either held or left out (see Reading). */
M8_API unsigned m8_level_count(const m8_texture *texture);

/* The pixels of level `level` (width x height indices), living as long as
   the texture, with its sides in *width and *height (either may be NULL).
   NULL, with sides of 0, for a level past m8_level_count or one left out. */
M8_API const unsigned char *m8_level_pixels(const m8_texture *texture, unsigned level, unsigned *width,
                                            unsigned *height);

/* How m8_make_rgba and m8_import_file give an image its colours: m8import's
   options. The caller allocates the struct, so its layout is part of the
   library's binary interface (libm8.so.1, m8.dll), and it never changes
   size: options added later take the place of reserved fields, and each
   of them is off when its bytes are zero. Always start from
   m8_import_options_init, which sets `size` and the defaults (m8import's,
   the same as passing NULL options); set only the named fields after it.
   A library refuses (M8_INVALID_ARGUMENT) options whose `size` is not
   sizeof(m8_import_options) or whose reserved fields it does not know
   are not zero, so that an option it cannot honour is never ignored. */
typedef struct m8_import_options {
  /* sizeof(m8_import_options), set by m8_import_options_init. */
  size_t size;
  /* The palette every image ends on (768 bytes, m8import's --palette), or
     NULL for each image's own colours. Read during the call only. */
  const unsigned char *palette;
  /* Non-zero: Floyd-Steinberg for level 0 where colours are reduced
     (--dither). Default 0. */
  int dither;
  /* The cut-out index N (--transparent-index), 0 to 255: pixels of alpha
     below 128 take entry N, which no other pixel takes, and the smaller
     levels keep the holes; -1 (the default) for none. */
  int transparent_index;
  /* The colour, red, green, blue, that pixels less than opaque are laid on
     (--background). Default black. */
  unsigned char background[3];
  unsigned char reserved_byte;
  /* Non-zero: the smaller levels' blocks averaged in linear light, the
     sRGB curve undone and redone (--linear), for images taken by their
     colours and indexed ones alike. Default 0. */
  int linear;
  /* Non-zero: the palette of an image of more than 256 colours made for
     its whole chain, the averages of the smaller levels' blocks beside
     level 0 (--chain-palette); other images are as without it. Default
     0. */
  int chain_palette;
  int reserved_int[6];
  const void *reserved_pointer[4];
} m8_import_options;

/* Sets `size` and m8import's defaults: no palette, no dithering, a black
   background, no transparent index, averages in sRGB, the palette of
   level 0 alone; zeros elsewhere. */
M8_API void m8_import_options_init(m8_import_options *options);

/* Reads the image file at `path` (PCX, PNG, TGA, JPEG or BMP, told apart by
   their content; TGA by its name or footer) and makes the texture that
   m8import writes for it, named as m8import names it: the file name
   without its folder, cut at its first '.' and after 31 characters.
   NULL options: the defaults. */
M8_API m8_status m8_import_file(const char *path, const m8_import_options *options, m8_texture **texture);

/* A texture of width x height palette indices on `palette` (768 bytes),
   with the chain built by the engine's rule: exactly the bytes that
   mipsmith writes for a PCX of these indices and this palette whose texture
   name is `name`. The name is cut after 31 characters. Sides from 1 to
   65535 (M8_INVALID_ARGUMENT for 0, M8_TOO_LARGE above). */
M8_API m8_status m8_make_indexed(const char *name, unsigned width, unsigned height,
                                 const unsigned char *indices, const unsigned char palette[768],
                                 m8_texture **texture);

/* A texture of width x height pixels of red, green, blue and alpha (4
   bytes each, straight alpha, 0 transparent), given their colours by
   `options` (NULL: the defaults): exactly the bytes that m8import writes
   for an RGBA image of these pixels under this name. Sides as
   m8_make_indexed. */
M8_API m8_status m8_make_rgba(const char *name, unsigned width, unsigned height, const unsigned char *rgba,
                              const m8_import_options *options, m8_texture **texture);

#ifdef __cplusplus
}
#endif

#endif /* M8_H */
