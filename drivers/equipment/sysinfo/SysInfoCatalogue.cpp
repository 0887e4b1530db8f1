// The catalogue table of the host information device.
#include "drivers/equipment/sysinfo/SysInfoCatalogue.h"

#include <array>

namespace zorvu {

namespace {

// These are the variant type codes that the Type column of the rows takes.
constexpr uint16_t S = 8, B = 11, U8 = 17, U32 = 19, U64 = 21;
// These are the group names. Each group's rows share one pointer, so rows of a group compare and
// read alike.
constexpr const char* kCpu = "Процессор";
constexpr const char* kRam = "ОЗУ";
constexpr const char* kBoard = "Материнская плата";
constexpr const char* kOs = "Windows";
constexpr const char* kDisk = "Информация о диске";
constexpr const char* kNet = "Информация о сетевом интерфейсе";

// Each row describes one parameter: group, name, description, variant type, index, Once, ValueUnit
// and InfoType. CreateParams adds the parameters and their blocks in this row order. A row's
// position is not its Index: the enum has entries with no row (indexes 4 and 25), and it places
// SystemUptime before WindowsEditionID and WindowsDisplayVersion while the table puts it after
// them. Code must therefore always go by Index. Once is set for facts that hold while the device
// runs, such as names, totals and speeds; loads, free amounts and traffic are polled every period.
// ValueUnit is set only for byte counts: memory, page file and disk space.
constexpr TSysInfoRow kRows[] = {
    {kCpu, "CPUName", "Название процессора", S, siptCPUName, true, false, itNone},
    {kCpu, "CPUVendor", "Производитель процессора", S, siptCPUVendor, true, false, itNone},
    {kCpu, "CPUIdentifier", "Идентификатор процессора", S, siptCPUIdentifier, true, false, itNone},
    {kCpu, "CPUSpeed", "Частота процессора", U32, siptCPUSpeed, true, false, itNone},
    {kCpu, "CPUCount", "Количество ядер/процессоров", U32, siptCPUCount, true, false, itNone},
    {kCpu, "CPUArchitecture", "Архитекутра процессора", S, siptCPUArchitecture, true, false, itNone},
    {kCpu, "CPULoad", "Использование процессора, %", S, siptCPULoad, false, false, itNone},
    {kRam, "TotalMemory", "Общее количество памяти", U64, siptTotalMemory, true, true, itNone},
    {kRam, "AvailableMemory", "Доступное количество памяти", U64, siptAvailableMemory, false, true, itNone},
    {kRam, "MemoryLoad", "Используемая память, %", U64, siptMemoryLoad, false, false, itNone},
    {kRam, "PageFileTotal", "Размер файла подкачки", U64, siptPageFileTotal, false, true, itNone},
    {kRam, "PageFileFree", "Доступный размер файла подкачки", U64, siptPageFileFree, false, true, itNone},
    {kBoard, "MainboardManufacturer", "Производитель", S, siptMainboardManufacturer, true, false, itNone},
    {kBoard, "MainboardProduct", "Модель", S, siptMainboardProduct, true, false, itNone},
    {kBoard, "BIOSVendor", "Производитель BIOS", S, siptBIOSVendor, true, false, itNone},
    {kBoard, "BIOSVersion", "Версия BIOS", S, siptBIOSVersion, true, false, itNone},
    {kBoard, "BIOSDate", "Дата BIOS", S, siptBIOSDate, true, false, itNone},
    {kOs, "WindowsDirectory", "Директория Windows", S, siptWindowsDirectory, true, false, itNone},
    {kOs, "SystemDirectory", "Системная директория", S, siptSystemDirectory, true, false, itNone},
    {kOs, "TempDirectory", "Директория для временных файлов", S, siptTempDirectory, true, false, itNone},
    {kOs, "ProgramFilesDirectory", "Программы", S, siptProgramFilesDirectory, true, false, itNone},
    {kOs, "ProgramFilesX86Directory", "Программы x86", S, siptProgramFilesX86Directory, true, false, itNone},
    {kOs, "CommonFilesDirectory", "Общие файлы", S, siptCommonFilesDirectory, true, false, itNone},
    {kOs, "DesktopDirectory", "Рабочий стол", S, siptDesktopDirectory, true, false, itNone},
    {kOs, "MusicDirectory", "Музыка", S, siptMusicDirectory, true, false, itNone},
    {kOs, "PicturesDirectory", "Изображения", S, siptPicturesDirectory, true, false, itNone},
    {kOs, "VideosDirectory", "Видео", S, siptVideosDirectory, true, false, itNone},
    {kOs, "DownloadsDirectory", "Загрузки", S, siptDownloadsDirectory, true, false, itNone},
    {kOs, "StartMenuDirectory", "Меню Пуск", S, siptStartMenuDirectory, true, false, itNone},
    {kOs, "StartupDirectory", "", S, siptStartupDirectory, true, false, itNone},
    {kOs, "AppDataDirectory", "", S, siptAppDataDirectory, true, false, itNone},
    {kOs, "LocalAppDataDirectory", "", S, siptLocalAppDataDirectory, true, false, itNone},
    {kOs, "CommonAppDataDirectory", "", S, siptCommonAppDataDirectory, true, false, itNone},
    {kOs, "UserName", "Текущий пользователь", S, siptUserName, true, false, itNone},
    {kOs, "UserDirectory", "Директория текущего пользователя", S, siptUserDirectory, true, false, itNone},
    {kOs, "ComputerName", "Имя компьютера", S, siptComputerName, true, false, itNone},
    {kOs, "UserDomain", "Домен", S, siptUserDomain, true, false, itNone},
    {kOs, "WindowsVersion", "Верcия Windows", S, siptWindowsVersion, true, false, itNone},  // Latin c, as shipped
    {kOs, "WindowsBuild", "Сборка Windows", S, siptWindowsBuild, true, false, itNone},
    {kOs, "WindowsProductName", "Версия продукта", S, siptWindowsProductName, true, false, itNone},
    {kOs, "WindowsEditionID", "", S, siptWindowsEditionID, true, false, itNone},
    {kOs, "WindowsDisplayVersion", "", S, siptWindowsDisplayVersion, true, false, itNone},
    {kOs, "SystemUptime", "Время работы системы, сек", U64, siptSystemUptime, false, false, itNone},
    {kDisk, "VolumeLabel", "Название диска", S, siptVolumeLabel, true, false, itDiskInfo},
    {kDisk, "FileSystem", "Файловая система", S, siptFileSystem, true, false, itDiskInfo},
    {kDisk, "DriveType", "Тип диска", S, siptDriveType, true, false, itDiskInfo},
    {kDisk, "TotalSpace", "Полная емкость", U64, siptTotalSpace, true, true, itDiskInfo},
    {kDisk, "FreeSpace", "Свободная емкость", U64, siptFreeSpace, false, true, itDiskInfo},
    {kDisk, "FreeSpacePerc", "Свободная емкость, %", U8, siptFreeSpacePerc, false, false, itDiskInfo},
    {kDisk, "SerialNumber", "Серийный номер", U64, siptSerialNumber, true, false, itDiskInfo},
    {kNet, "Adapter", "Сетевой адаптер", S, siptAdapterName, true, false, itNetInfo},
    {kNet, "Description", "Описание", S, siptAdapterDesc, true, false, itNetInfo},
    {kNet, "ProductName", "Продукт", S, siptAdapterProduct, true, false, itNetInfo},
    {kNet, "MacAddress", "MAC адрес", S, siptAdapterMAC, true, false, itNetInfo},
    {kNet, "Manufacturer", "Производитель", S, siptAdapterManuf, true, false, itNetInfo},
    {kNet, "ServiceName", "Служба", S, siptAdapterService, true, false, itNetInfo},
    {kNet, "Speed", "Скорость", U64, siptAdapterSpeed, true, false, itNetInfo},
    {kNet, "MaxSpeed", "Максимальная скорость", U64, siptAdapterMaxSpeed, true, false, itNetInfo},
    {kNet, "PhysicalAdapter",
     "True, если это физический (аппаратный) адаптер; False — если виртуальный, туннельный или программный", B,
     siptAdapterPhAdapter, true, false, itNetInfo},
    {kNet, "NetworkAddresses", "Сетевые адреса, назначенные этому адаптеру", S, siptAdapterNetAddresses, true, false,
     itNetInfo},
    {kNet, "BytesPerSecIn", "Байт в секунду, входящих", U64, siptAdapterBytesPerSecIn, false, false, itNetInfo},
    {kNet, "BytesPerSecOut", "Байт в секунду, исходящих", U64, siptAdapterBytesPerSecOut, false, false, itNetInfo},
    {kNet, "PacketsPerSecIn", "Пакетов в секунду, входящих", U64, siptAdapterPacketsPerSecIn, false, false, itNetInfo},
    {kNet, "PacketsPerSecOut", "Пакетов в секунду, исходящих", U64, siptAdapterPacketsPerSecOut, false, false,
     itNetInfo},
    {kNet, "ErrorsPerSecIn", "Ошибок в секунду, входящих", U64, siptAdapterErrorsPerSecIn, false, false, itNetInfo},
    {kNet, "ErrorsPerSecOut", "Ошибок в секунду, исходящих", U64, siptAdapterErrorsPerSecOut, false, false,
     itNetInfo},
};

}  // namespace

// The span views the static table, so it stays valid for the whole program and nothing is copied.
std::span<const TSysInfoRow> SysInfoRows() { return kRows; }

// The division is integer division, so results are truncated. For example, 5,000,000 bytes in
// vuMByte with step 1024 is 5,000,000 / 1,048,576 = 4, and with step 1004 it is 5,000,000 /
// 1,008,016 = 4. The largest divisor, 1024 cubed = 1,073,741,824, fits easily in uint64.
uint64_t ApplyValueUnit(uint64_t AValue, uint8_t AUnit, uint64_t AStep) {
  switch (AUnit) {
    // For example, 3,000 bytes with step 1024 gives 2.
    case vuKByte: return AValue / AStep;
    // The step is squared: 1024 * 1024 = 1,048,576.
    case vuMByte: return AValue / (AStep * AStep);
    case vuGByte: return AValue / (AStep * AStep * AStep);
    // vuNone, vuByte and any other code fall here, and the value passes through unchanged.
    default: return AValue;
  }
}

}  // namespace zorvu
