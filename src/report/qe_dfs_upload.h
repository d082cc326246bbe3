/* SPDX-License-Identifier: GPL-2.0-only */
/* Event upload: a report text becomes one record of the event service. */
#pragma once

#include <platform/types.h>

/* Size of the working copy; texts of this length or more are refused. */
#define QE_DFS_UPLOAD_TEXT_SIZE 128

/*
 * Parses text ("key:value" items separated by ",") into typed fields of a
 * record under code, and writes the record.  A value that reads as a 32-bit
 * decimal integer becomes an integer field, anything else a text field.
 *
 * Texts the composer never builds are handled without harm:
 *   - a text of QE_DFS_UPLOAD_TEXT_SIZE characters or more is refused with an
 *     error line, and nothing is uploaded;
 *   - an empty item (a leading "," or two in a row) yields a text field with
 *     an empty name and the value "None", like any item without ":";
 *   - a trailing "," ends the parse without a field.
 * When the service yields no record, the upload is abandoned with an error
 * line.
 */
void kaevent_upload(int code, const char *text);
