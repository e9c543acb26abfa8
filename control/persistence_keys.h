// The keys under which the control's settings are saved, which are also the names under which the
// host is told that a setting changed. Three differ in letter case from their property's name
// (neuronID, domainID, nonGroupTimer); saved documents depend on the exact spelling.
#pragma once

namespace ostrane::persistence_key {

inline constexpr const char* kDriverName = "driverName";
inline constexpr const char* kRepeatTimer = "repeatTimer";
inline constexpr const char* kTransmitTimer = "transmitTimer";
inline constexpr const char* kRetries = "retries";
inline constexpr const char* kNeuronId = "neuronID";
inline constexpr const char* kXifFullPathName = "xifFullPathName";
inline constexpr const char* kNxeFullPathName = "nxeFullPathName";
inline constexpr const char* kErrorIfNotCompliant = "errorIfNotCompliant";
inline constexpr const char* kDomainId = "domainID";
inline constexpr const char* kAuthKey = "authKey";
inline constexpr const char* kNodeId = "nodeID";
inline constexpr const char* kSubnetId = "subnetID";
inline constexpr const char* kLocalAddressType = "localAddressType";
inline constexpr const char* kNonGroupTimer = "nonGroupTimer";
inline constexpr const char* kFirmwareForNoPatch = "firmwareForNoPatch";

}  // namespace ostrane::persistence_key
