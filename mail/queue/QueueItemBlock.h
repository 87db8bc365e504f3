// The persisted block of a TSMTPConnection: the 4,132 bytes from
// ReservedByte to ResultFlags that an incoming queue item stores (packed,
// on the first line of its ".dat" file).
//
// The block is written and read field by field, one length byte and N
// characters for a text of capacity N, integers little-endian, Booleans
// as one byte, at these offsets: 0 ReservedByte, 1 Host (63), 65 MailFrom
// (255), 321 Authenticated, 322 SSL, 323 SenderIsLocal, 324
// SenderAccountLoaded, 325 LocalClient, 326 SessionFlag, 327 SenderAccount
// (the 2,848-byte account record), 3175 MessageSize, 3179 DeclaredSize,
// 3183 ESMTP, 3184 MsgTrash, 3185 HostSet, 3186 Flags, 3190 ReservedText1
// (63), 3254 MessageID (31), 3286 MsgWhitelisted, 3287 MsgIsSpam, 3288
// SpamProbability, 3292 SpamScore, 3296 SpamTests, 3300 MsgReason, 3302
// MsgBypass, 3304 MsgAction, 3306 IsListMessage, 3307 ListFile (127), 3435
// RecipientCount, 3437 NestingLevel, 3439 OrigMsgID (31), 3471
// SenderAccountAddress (255), 3727 ReservedText2 (63), 3791 RuleScore,
// 3795 OtherScore, 3799 ActionDiverged, 3800 ReasonDiverged, 3801
// BypassDiverged, 3802 IsSpamDiverged, 3803 WhitelistedDiverged, 3804
// TrashDiverged, 3805 QuarantineCache (255), 4061 FilterTitle (63), 4125
// LocalDeliveryDone, 4126 ParentRecipientCount, 4128 ResultFlags.
//
// The stored account record carries no secret: its password (and a
// mailing list's moderation password and the password of its SQL member
// source) is zero bytes in the block, while the record in memory keeps it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace corvane {

struct TSMTPConnection;
struct TUserSetting;

inline constexpr std::size_t kConnectionBlockSize = 4132;
inline constexpr std::size_t kBlockSenderAccountOffset = 327;

// The block of Conn, kConnectionBlockSize bytes.
std::string WriteConnectionBlock(const TSMTPConnection& conn);

// Sets the block's fields of Conn from Bytes; bytes past the end of a
// shorter block read as zero, bytes past kConnectionBlockSize are ignored.
void ReadConnectionBlock(std::string_view bytes, TSMTPConnection& conn);

// Whether Bytes is a whole block as the writer makes it: exactly
// kConnectionBlockSize bytes, every text's length within its field.
bool IsConnectionBlockSound(std::string_view bytes);

// Account with every secret it holds emptied: the password of a user
// account, the moderation password of a mailing list, list server or
// group and the password item of its SQL member source, the subject
// password of an executable account and the password of a catalog. The
// emptied texts are zero bytes throughout.
TUserSetting WithoutSecrets(const TUserSetting& account);

}  // namespace corvane
