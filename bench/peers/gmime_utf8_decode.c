/* gmime_utf8_decode: parse one message with GMime 3 and decode its leaf parts into a
 * null stream (same walk as ../shared/bench/c/gmime_parse.c).
 *
 *   gmime_utf8_decode [--text] FILE
 *
 * default  transfer-decode each leaf part (base64 / quoted-printable) into the stream
 * --text   also convert text parts from their charset to UTF-8 (a charset filter on
 *          the decoded stream), i.e. what a reader showing the text has to do
 * The parser works on a seekable fs stream (GMime's default "persist stream" mode).
 * Prints: RESULT parts=N in_bytes=N out_bytes=N secs=S
 */
#include <gmime/gmime.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>

static gint64 n_parts;
static GMimeStream *null_stream;
static int text_mode;

static double now(void) {
	struct timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return ts.tv_sec + ts.tv_nsec / 1e9;
}

static void on_part(GMimeObject *parent, GMimeObject *part, gpointer ud) {
	(void)parent;
	if (GMIME_IS_MESSAGE_PART(part)) {
		GMimeMessage *m = g_mime_message_part_get_message((GMimeMessagePart *)part);
		if (m) g_mime_message_foreach(m, on_part, ud);
		return;
	}
	if (!GMIME_IS_PART(part)) return;
	GMimeDataWrapper *dw = g_mime_part_get_content((GMimePart *)part);
	GMimeContentType *ct = g_mime_object_get_content_type(part);
	(void)g_mime_part_get_filename((GMimePart *)part);
	if (dw) {
		const char *cs = ct ? g_mime_content_type_get_parameter(ct, "charset") : NULL;
		if (text_mode && GMIME_IS_TEXT_PART(part) && cs) {
			GMimeStream *f = g_mime_stream_filter_new(null_stream);
			GMimeFilter *conv = g_mime_filter_charset_new(cs, "utf-8");
			if (conv) {
				g_mime_stream_filter_add((GMimeStreamFilter *)f, conv);
				g_object_unref(conv);
			}
			g_mime_data_wrapper_write_to_stream(dw, f);
			g_mime_stream_flush(f);
			g_object_unref(f);
		} else {
			g_mime_data_wrapper_write_to_stream(dw, null_stream);
		}
	}
	n_parts++;
}

int main(int argc, char **argv) {
	int i = 1;
	if (i < argc && strcmp(argv[i], "--text") == 0) { text_mode = 1; i++; }
	if (i + 1 != argc) { fprintf(stderr, "usage: %s [--text] FILE\n", argv[0]); return 2; }
	const char *path = argv[i];
	g_mime_init();
	null_stream = g_mime_stream_null_new();
	double t0 = now();
	struct stat st;
	if (stat(path, &st) != 0) { perror(path); return 1; }
	GError *err = NULL;
	GMimeStream *stream = g_mime_stream_fs_open(path, O_RDONLY, 0644, &err);
	if (!stream) { fprintf(stderr, "%s: %s\n", path, err ? err->message : "open failed"); return 1; }
	GMimeParser *parser = g_mime_parser_new_with_stream(stream);
	g_object_unref(stream);
	GMimeMessage *msg = g_mime_parser_construct_message(parser, NULL);
	g_object_unref(parser);
	if (!msg) { fprintf(stderr, "%s: not a message\n", path); return 1; }
	(void)g_mime_message_get_subject(msg);
	(void)g_mime_message_get_from(msg);
	g_mime_message_foreach(msg, on_part, NULL);
	g_object_unref(msg);
	double t = now() - t0;
	printf("RESULT parts=%" G_GINT64_FORMAT " in_bytes=%lld out_bytes=%" G_GINT64_FORMAT " secs=%.6f\n",
	       n_parts, (long long)st.st_size, (gint64)((GMimeStreamNull *)null_stream)->written, t);
	g_object_unref(null_stream);
	g_mime_shutdown();
	return 0;
}
