#pragma once

// lsblk --json --bytes -o NAME,KNAME,TYPE,SIZE,MODEL,TRAN,RM,HOTPLUG,FSTYPE,LABEL,PARTTYPE,
// PARTTYPENAME,MOUNTPOINTS,FSSIZE,FSUSED,PKNAME, written by hand in util-linux 2.38's format.

namespace qb::volumes::fixtures {

// A laptop: NVMe with an ESP, /boot and a LUKS container holding LVM (root,
// swap and a data volume whose group also spans a SATA partition), a SATA disk
// with its own volume group, a USB stick, and the zram and loop devices
// nobody wants to see.
inline constexpr const char* kLaptop = R"j({
   "blockdevices": [
      {"name":"loop0", "kname":"loop0", "type":"loop", "size":58073088, "model":null, "tran":null, "rm":false, "hotplug":false, "fstype":"squashfs", "label":null, "parttype":null, "parttypename":null, "mountpoints":["/snap/core/1"], "fssize":58073088, "fsused":58073088, "pkname":null},
      {"name":"zram0", "kname":"zram0", "type":"disk", "size":4294967296, "model":null, "tran":null, "rm":false, "hotplug":false, "fstype":"swap", "label":null, "parttype":null, "parttypename":null, "mountpoints":["[SWAP]"], "fssize":null, "fsused":null, "pkname":null},
      {"name":"nvme0n1", "kname":"nvme0n1", "type":"disk", "size":1000204886016, "model":"Samsung SSD 980 PRO 1TB                 ", "tran":"nvme", "rm":false, "hotplug":false, "fstype":null, "label":null, "parttype":null, "parttypename":null, "mountpoints":[null], "fssize":null, "fsused":null, "pkname":null,
         "children": [
            {"name":"nvme0n1p1", "kname":"nvme0n1p1", "type":"part", "size":536870912, "model":null, "tran":"nvme", "rm":false, "hotplug":false, "fstype":"vfat", "label":null, "parttype":"C12A7328-F81F-11D2-BA4B-00A0C93EC93B", "parttypename":"EFI System", "mountpoints":["/boot/efi"], "fssize":535805952, "fsused":6250496, "pkname":"nvme0n1"},
            {"name":"nvme0n1p2", "kname":"nvme0n1p2", "type":"part", "size":1073741824, "model":null, "tran":"nvme", "rm":false, "hotplug":false, "fstype":"ext4", "label":null, "parttype":"0fc63daf-8483-4772-8e79-3d69d8477de4", "parttypename":"Linux filesystem", "mountpoints":["/boot"], "fssize":1020702720, "fsused":214769664, "pkname":"nvme0n1"},
            {"name":"nvme0n1p3", "kname":"nvme0n1p3", "type":"part", "size":998592020480, "model":null, "tran":"nvme", "rm":false, "hotplug":false, "fstype":"crypto_LUKS", "label":null, "parttype":"0fc63daf-8483-4772-8e79-3d69d8477de4", "parttypename":"Linux filesystem", "mountpoints":[null], "fssize":null, "fsused":null, "pkname":"nvme0n1",
               "children": [
                  {"name":"nvme0n1p3_crypt", "kname":"dm-0", "type":"crypt", "size":998575243264, "model":null, "tran":null, "rm":false, "hotplug":false, "fstype":"LVM2_member", "label":null, "parttype":null, "parttypename":null, "mountpoints":[null], "fssize":null, "fsused":null, "pkname":"nvme0n1p3",
                     "children": [
                        {"name":"vg0-root", "kname":"dm-1", "type":"lvm", "size":107374182400, "model":null, "tran":null, "rm":false, "hotplug":false, "fstype":"ext4", "label":null, "parttype":null, "parttypename":null, "mountpoints":["/"], "fssize":105089261568, "fsused":41234567168, "pkname":"dm-0"},
                        {"name":"vg0-swap", "kname":"dm-2", "type":"lvm", "size":17179869184, "model":null, "tran":null, "rm":false, "hotplug":false, "fstype":"swap", "label":null, "parttype":null, "parttypename":null, "mountpoints":["[SWAP]"], "fssize":null, "fsused":null, "pkname":"dm-0"},
                        {"name":"vg0-data", "kname":"dm-3", "type":"lvm", "size":800000000000, "model":null, "tran":null, "rm":false, "hotplug":false, "fstype":"ext4", "label":"data", "parttype":null, "parttypename":null, "mountpoints":["/srv/data"], "fssize":787000000000, "fsused":500000000000, "pkname":"dm-0"}
                     ]
                  }
               ]
            }
         ]
      },
      {"name":"sda", "kname":"sda", "type":"disk", "size":2000398934016, "model":"WDC WD20EZAZ-00G", "tran":"sata", "rm":false, "hotplug":false, "fstype":null, "label":null, "parttype":null, "parttypename":null, "mountpoints":[null], "fssize":null, "fsused":null, "pkname":null,
         "children": [
            {"name":"sda1", "kname":"sda1", "type":"part", "size":1000000000000, "model":null, "tran":"sata", "rm":false, "hotplug":false, "fstype":"LVM2_member", "label":null, "parttype":"e6d6d379-f507-44c2-a23c-238f2a3df928", "parttypename":"Linux LVM", "mountpoints":[null], "fssize":null, "fsused":null, "pkname":"sda",
               "children": [
                  {"name":"vg0-data", "kname":"dm-3", "type":"lvm", "size":800000000000, "model":null, "tran":null, "rm":false, "hotplug":false, "fstype":"ext4", "label":"data", "parttype":null, "parttypename":null, "mountpoints":["/srv/data"], "fssize":787000000000, "fsused":500000000000, "pkname":"sda1"}
               ]
            },
            {"name":"sda2", "kname":"sda2", "type":"part", "size":1000398934016, "model":null, "tran":"sata", "rm":false, "hotplug":false, "fstype":"LVM2_member", "label":null, "parttype":"e6d6d379-f507-44c2-a23c-238f2a3df928", "parttypename":"Linux LVM", "mountpoints":[null], "fssize":null, "fsused":null, "pkname":"sda",
               "children": [
                  {"name":"tank--vg-media", "kname":"dm-4", "type":"lvm", "size":600000000000, "model":null, "tran":null, "rm":false, "hotplug":false, "fstype":"ext4", "label":"media", "parttype":null, "parttypename":null, "mountpoints":[null], "fssize":null, "fsused":null, "pkname":"sda2"}
               ]
            }
         ]
      },
      {"name":"sdb", "kname":"sdb", "type":"disk", "size":15376318464, "model":"Cruzer Blade", "tran":"usb", "rm":true, "hotplug":true, "fstype":null, "label":null, "parttype":null, "parttypename":null, "mountpoints":[null], "fssize":null, "fsused":null, "pkname":null,
         "children": [
            {"name":"sdb1", "kname":"sdb1", "type":"part", "size":15375269888, "model":null, "tran":"usb", "rm":true, "hotplug":true, "fstype":"vfat", "label":"STICK", "parttype":"0xc", "parttypename":"W95 FAT32 (LBA)", "mountpoints":["/media/ana/STICK"], "fssize":15359017984, "fsused":2147483648, "pkname":"sdb"}
         ]
      }
   ]
})j";

// A desktop on one SATA disk: an ESP and a btrfs root whose subvolumes are
// mounted at / and /home. Written as lsblk before 2.37 printed it: every
// value a string, one MOUNTPOINT.
inline constexpr const char* kBtrfsOldLsblk = R"j({
   "blockdevices": [
      {"name":"sda", "kname":"sda", "type":"disk", "size":"512110190592", "model":"CT500MX500SSD1", "tran":"sata", "rm":"0", "hotplug":"0", "fstype":null, "label":null, "parttype":null, "parttypename":null, "mountpoint":null, "fssize":null, "fsused":null, "pkname":null,
         "children": [
            {"name":"sda1", "kname":"sda1", "type":"part", "size":"314572800", "model":null, "tran":null, "rm":"0", "hotplug":"0", "fstype":"vfat", "label":null, "parttype":"c12a7328-f81f-11d2-ba4b-00a0c93ec93b", "parttypename":"EFI System", "mountpoint":"/efi", "fssize":"313942016", "fsused":"626688", "pkname":"sda"},
            {"name":"sda2", "kname":"sda2", "type":"part", "size":"511793020928", "model":null, "tran":null, "rm":"0", "hotplug":"0", "fstype":"btrfs", "label":"fedora", "parttype":"0fc63daf-8483-4772-8e79-3d69d8477de4", "parttypename":"Linux filesystem", "mountpoint":"/", "fssize":"511793020928", "fsused":"123456789012", "pkname":"sda"}
         ]
      }
   ]
})j";

// The same btrfs root as util-linux 2.38 lists it: both subvolume mounts.
inline constexpr const char* kBtrfs = R"j({
   "blockdevices": [
      {"name":"sda", "kname":"sda", "type":"disk", "size":512110190592, "model":"CT500MX500SSD1", "tran":"sata", "rm":false, "hotplug":false, "fstype":null, "label":null, "parttype":null, "parttypename":null, "mountpoints":[null], "fssize":null, "fsused":null, "pkname":null,
         "children": [
            {"name":"sda1", "kname":"sda1", "type":"part", "size":314572800, "model":null, "tran":null, "rm":false, "hotplug":false, "fstype":"vfat", "label":null, "parttype":"c12a7328-f81f-11d2-ba4b-00a0c93ec93b", "parttypename":"EFI System", "mountpoints":["/boot/efi"], "fssize":313942016, "fsused":626688, "pkname":"sda"},
            {"name":"sda2", "kname":"sda2", "type":"part", "size":511793020928, "model":null, "tran":null, "rm":false, "hotplug":false, "fstype":"btrfs", "label":"fedora", "parttype":"0fc63daf-8483-4772-8e79-3d69d8477de4", "parttypename":"Linux filesystem", "mountpoints":["/home", "/"], "fssize":511793020928, "fsused":123456789012, "pkname":"sda"}
         ]
      }
   ]
})j";

}  // namespace qb::volumes::fixtures
