// SPDX-License-Identifier: GPL-2.0-only
/* Event upload. */
#include "report/qe_dfs_upload.h"

#include <platform/event_service.h>
#include <platform/kernel.h>

/* Stands for a key or value the item does not have. */
static constexpr const char qe_dfs_none[] = "None";

/* Cuts one field out of an item: pairs "key:value" are cut in turn while the
 * item has text left, and the last pair cut names the field. */
static void qe_dfs_cut_pair(char *item, const char **key, const char **value)
{
	char *rest = item;

	do {
		char *k = strsep(&rest, ":");
		char *v = strsep(&rest, ":");

		if (!k) {
			pr_err("[CHG_DFX] none key\n");
			*key = qe_dfs_none;
		} else {
			pr_err("[CHG_DFX] key:%s\n", k);
			*key = k;
		}
		if (!v) {
			pr_err("[CHG_DFX] none value\n");
			*value = qe_dfs_none;
		} else {
			pr_err("[CHG_DFX] value:%s\n", v);
			*value = v;
		}
	} while (rest);
}

void kaevent_upload(int code, const char *text)
{
	char copy[QE_DFS_UPLOAD_TEXT_SIZE] = {};
	const size_t len = strlen(text);
	struct tevent *ev;
	char *cursor;

	if (len >= sizeof(copy)) {
		pr_err("[CHG_DFX] code:%d text too long (%lu), not uploaded\n", code, static_cast<unsigned long>(len));
		return;
	}

	ev = cdev_tevent_alloc(code);
	if (!ev) {
		pr_err("[CHG_DFX] code:%d no event record, not uploaded\n", code);
		return;
	}

	memcpy(copy, text, len);
	cursor = copy;
	while (cursor && *cursor) {
		char *item = strsep(&cursor, ",");
		const char *key;
		const char *value;
		int number;

		qe_dfs_cut_pair(item, &key, &value);
		pr_info("code:%d key:%s value:%s \n", code, key, value);
		if (kstrtoint(value, 10, &number) == 0)
			cdev_tevent_add_int(ev, key, static_cast<s64>(number));
		else
			cdev_tevent_add_str(ev, key, value);
	}

	cdev_tevent_write(ev);
	cdev_tevent_destroy(ev);
}
