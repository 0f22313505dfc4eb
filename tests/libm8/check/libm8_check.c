/* libm8 called from C as a tool would call it: every entry point on the
   samples and on pixels made here, one line per call with its status and a
   hash of the bytes it gave. The Linux build and the Windows DLL under Wine
   (./dev test-windows) print the same lines.
     libm8_check SAMPLES_FOLDER SCRATCH_FOLDER */
#include <m8.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int failures = 0;

/* FNV-1a, 64 bits. */
static unsigned long long Hash(const void *data, size_t size) {
  const unsigned char *bytes = (const unsigned char *)data;
  unsigned long long hash = 14695981039346656037ULL;
  size_t i;
  for (i = 0; i < size; ++i) hash = (hash ^ bytes[i]) * 1099511628211ULL;
  return hash;
}

static void Expect(int condition, const char *what) {
  if (!condition) {
    printf("FAILED: %s\n", what);
    ++failures;
  }
}

/* The status and, for a texture, its name, levels and written bytes. */
static void Report(const char *label, m8_status status, m8_texture *texture) {
  void *data = NULL;
  size_t size = 0;
  unsigned level, width, height, held = 0;
  printf("%s: %s", label, m8_status_text(status));
  if (status == M8_OK) {
    Expect(texture != NULL, "a texture with M8_OK");
    for (level = 0; level < m8_level_count(texture); ++level) {
      if (m8_level_pixels(texture, level, &width, &height)) ++held;
    }
    m8_level_pixels(texture, 0, &width, &height);
    Expect(m8_write_memory(texture, &data, &size) == M8_OK, "m8_write_memory");
    printf(", \"%s\" %u x %u, %u of %u levels, %lu bytes %016llx", m8_texture_name(texture), width, height,
           held, m8_level_count(texture), (unsigned long)size, Hash(data, size));
    m8_free(data);
  } else {
    Expect(texture == NULL, "no texture on failure");
  }
  printf("\n");
  m8_texture_free(texture);
}

/* The call first, then its report: arguments have no order of evaluation. */
#define CALL(label, call)            \
  do {                               \
    m8_status status_ = (call);      \
    Report(label, status_, texture); \
    texture = NULL;                  \
  } while (0)

static char *Join(const char *folder, const char *name) {
  char *path = (char *)malloc(strlen(folder) + strlen(name) + 2);
  sprintf(path, "%s/%s", folder, name);
  return path;
}

static unsigned char *ReadWhole(const char *path, size_t *size) {
  FILE *file = fopen(path, "rb");
  unsigned char *data;
  long length;
  if (!file) return NULL;
  fseek(file, 0, SEEK_END);
  length = ftell(file);
  fseek(file, 0, SEEK_SET);
  data = (unsigned char *)malloc((size_t)length + 1);
  *size = fread(data, 1, (size_t)length, file);
  fclose(file);
  return data;
}

int main(int argc, char **argv) {
  static const char *const textures[] = {"arrow.m8", "banner.m8", "tower.m8"};
  static const char *const images[] = {"letter.pcx", "rings.pcx", "sunset.pcx"};
  unsigned char palette[768], indices[75 * 50], rgba[90 * 70 * 4];
  m8_import_options options;
  m8_texture *texture = NULL;
  size_t i, size = 0;
  char label[128];
  if (argc != 3) {
    fprintf(stderr, "usage: %s SAMPLES_FOLDER SCRATCH_FOLDER\n", argv[0]);
    return 2;
  }
  printf("libm8 %s, header %d.%d.%d\n", m8_version(), M8_VERSION_MAJOR, M8_VERSION_MINOR, M8_VERSION_PATCH);

  for (i = 0; i < 768; ++i) palette[i] = (unsigned char)(i * 37 + 11);
  for (i = 0; i < sizeof indices; ++i) indices[i] = (unsigned char)(i * i + i / 75);
  for (i = 0; i < sizeof rgba; i += 4) {
    rgba[i] = (unsigned char)(i / 4 % 90 * 2);
    rgba[i + 1] = (unsigned char)(i / 4 / 90 * 3);
    rgba[i + 2] = (unsigned char)(i * 7 % 251);
    rgba[i + 3] = (unsigned char)(i / 4 % 90 < 30 ? 60 : 255);
  }

  for (i = 0; i < sizeof textures / sizeof *textures; ++i) {
    char *path = Join(argv[1], textures[i]);
    unsigned char *data = ReadWhole(path, &size);
    size_t cut;
    sprintf(label, "m8_read_file %s", textures[i]);
    CALL(label, m8_read_file(path, &texture));
    for (cut = 0; data && cut <= size; cut += size / 7 + 1) {
      sprintf(label, "m8_read_memory %s cut to %lu", textures[i], (unsigned long)cut);
      CALL(label, m8_read_memory(data, cut, &texture));
    }
    free(data);
    free(path);
  }

  m8_import_options_init(&options);
  for (i = 0; i < sizeof images / sizeof *images; ++i) {
    char *path = Join(argv[1], images[i]);
    sprintf(label, "m8_import_file %s", images[i]);
    CALL(label, m8_import_file(path, NULL, &texture));
    options.palette = palette;
    options.dither = 1;
    sprintf(label, "m8_import_file %s on a palette, dithered", images[i]);
    CALL(label, m8_import_file(path, &options, &texture));
    options.palette = NULL;
    options.dither = 0;
    options.linear = 1;
    sprintf(label, "m8_import_file %s in linear light", images[i]);
    CALL(label, m8_import_file(path, &options, &texture));
    options.linear = 0;
    free(path);
  }

  CALL("m8_make_indexed 75 x 50", m8_make_indexed("made", 75, 50, indices, palette, &texture));
  CALL("m8_make_rgba 90 x 70", m8_make_rgba("made", 90, 70, rgba, NULL, &texture));
  options.transparent_index = 3;
  options.background[0] = 200;
  CALL("m8_make_rgba 90 x 70, cut out at 3", m8_make_rgba("made", 90, 70, rgba, &options, &texture));
  options.dither = 1;
  options.transparent_index = -1;
  CALL("m8_make_rgba 90 x 70, dithered on a background",
       m8_make_rgba("made", 90, 70, rgba, &options, &texture));
  options.linear = 1;
  options.chain_palette = 1;
  CALL("m8_make_rgba 90 x 70, dithered on a background, linear light, chain palette",
       m8_make_rgba("made", 90, 70, rgba, &options, &texture));
  options.linear = 0;
  options.chain_palette = 0;

  /* A file written and read back. */
  {
    char *out = Join(argv[2], "out.m8");
    m8_texture *made = NULL;
    Expect(m8_make_indexed("written", 75, 50, indices, palette, &made) == M8_OK, "m8_make_indexed");
    Expect(m8_write_file(made, out) == M8_OK, "m8_write_file");
    m8_texture_free(made);
    CALL("m8_read_file of m8_write_file", m8_read_file(out, &texture));
    free(out);
  }

  /* Refusals. */
  CALL("m8_read_file of a missing file", m8_read_file("no-such-file.m8", &texture));
  CALL("m8_import_file of NULL", m8_import_file(NULL, NULL, &texture));
  CALL("m8_make_rgba of width 0", m8_make_rgba("x", 0, 1, rgba, NULL, &texture));
  options.reserved_int[0] = 1;
  CALL("m8_make_rgba with a reserved field set", m8_make_rgba("x", 1, 1, rgba, &options, &texture));
  options.reserved_int[0] = 0;
  options.size = 0;
  CALL("m8_make_rgba with options of size 0", m8_make_rgba("x", 1, 1, rgba, &options, &texture));
  CALL("m8_read_memory of nothing", m8_read_memory(NULL, 0, &texture));

  printf("%s\n", failures ? "FAILED" : "done");
  return failures ? 1 : 0;
}
