/* Pins every constant and layout the facade (include/platform/) states on
 * behalf of the kernel against the kernel being built against, as
 * qe_kernel_layout.h reports them.  Compiles to an empty object; a mismatch
 * stops the build. */
#include <platform/atomic.h>
#include <platform/charger_events.h>
#include <platform/kernel.h>
#include <platform/notifier.h>
#include <platform/power_supply.h>

static_assert(TASK_INTERRUPTIBLE == QE_K_TASK_INTERRUPTIBLE, "TASK_INTERRUPTIBLE");
static_assert(TASK_UNINTERRUPTIBLE == QE_K_TASK_UNINTERRUPTIBLE, "TASK_UNINTERRUPTIBLE");
static_assert(NUMA_NO_NODE == QE_K_NUMA_NO_NODE, "NUMA_NO_NODE");
static_assert(ENOENT == QE_K_ENOENT && EINTR == QE_K_EINTR && EIO == QE_K_EIO && ENOMEM == QE_K_ENOMEM &&
		      EBUSY == QE_K_EBUSY && EEXIST == QE_K_EEXIST && ENODEV == QE_K_ENODEV && EINVAL == QE_K_EINVAL &&
		      ERANGE == QE_K_ERANGE && ENODATA == QE_K_ENODATA,
	      "error numbers");
static_assert(MAX_ERRNO == QE_K_MAX_ERRNO, "MAX_ERRNO");
static_assert(NOTIFY_OK == QE_K_NOTIFY_OK, "NOTIFY_OK");

static_assert(sizeof(notifier_block) == QE_K_SIZEOF_NOTIFIER_BLOCK &&
		      offsetof(notifier_block, notifier_call) == QE_K_NOTIFIER_BLOCK_CALL &&
		      offsetof(notifier_block, next) == QE_K_NOTIFIER_BLOCK_NEXT &&
		      offsetof(notifier_block, priority) == QE_K_NOTIFIER_BLOCK_PRIORITY,
	      "struct notifier_block has the kernel's layout");

static_assert(sizeof(power_supply_propval) == QE_K_SIZEOF_PROPVAL, "union power_supply_propval");
static_assert(POWER_SUPPLY_PROP_STATUS == QE_K_PSY_PROP_STATUS && POWER_SUPPLY_PROP_ONLINE == QE_K_PSY_PROP_ONLINE &&
		      POWER_SUPPLY_PROP_CYCLE_COUNT == QE_K_PSY_PROP_CYCLE_COUNT &&
		      POWER_SUPPLY_PROP_VOLTAGE_NOW == QE_K_PSY_PROP_VOLTAGE_NOW &&
		      POWER_SUPPLY_PROP_CAPACITY == QE_K_PSY_PROP_CAPACITY &&
		      POWER_SUPPLY_PROP_TEMP == QE_K_PSY_PROP_TEMP,
	      "power-supply property numbers");
static_assert(POWER_SUPPLY_STATUS_CHARGING == QE_K_PSY_STATUS_CHARGING &&
		      POWER_SUPPLY_STATUS_NOT_CHARGING == QE_K_PSY_STATUS_NOT_CHARGING &&
		      POWER_SUPPLY_STATUS_FULL == QE_K_PSY_STATUS_FULL,
	      "power-supply status values");
static_assert(PSY_EVENT_PROP_CHANGED == QE_K_PSY_EVENT_PROP_CHANGED, "PSY_EVENT_PROP_CHANGED");
