/*
 * Builds the pasteable shell text for the settings page's deployment guide. guide_text chooses one
 * of three fixed scripts by variant. The nginx script goes out unchanged. The two Docker scripts
 * get kServerSteps appended, with the address and key filled in. Both values are first normalised
 * by guide_base_url and guide_api_key (trimmed, with placeholders when blank) and then checked by
 * shell_safe, so a value that could break out of a quoted word or the here-document is refused
 * rather than pasted.
 */
#include "storage/deployment_guide.h"

#include <fmt/format.h>

namespace zt {
namespace {

// Trims the same six white-space characters as isspace in the C locale. An all-blank input yields
// an empty view, which the callers below turn into a placeholder. Example: "  x/ \n" becomes "x/".
std::string_view trim(std::string_view s) {
    const auto first = s.find_first_not_of(" \t\r\n\f\v");
    if (first == std::string_view::npos) return {};
    const auto last = s.find_last_not_of(" \t\r\n\f\v");
    return s.substr(first, last - first + 1);
}

// Blanks, quotes, backslashes and control characters: anything that could end
// a quoted word or a here-document line early.
bool shell_safe(std::string_view s) {
    for (unsigned char c : s) {
        if (c <= 0x20 || c == 0x7f || c == '\'' || c == '"' || c == '`' || c == '\\') return false;
    }
    return true;
}

// Holds steps 1 and 2 for apt-based systems and ends on step 3's heading, so kServerSteps
// continues directly under it. $ID and $VERSION_CODENAME come from /etc/os-release, sourced on the
// target machine. The literal is copied as is and never run through fmt.
constexpr std::string_view kDebianDocker = R"(# 1. Установка Docker и Docker Compose (Ubuntu / Debian)
# Docker ставится из его подписанного репозитория (ключ проверяется apt).
sudo apt-get update
sudo apt-get install -y ca-certificates curl git
sudo install -m 0755 -d /etc/apt/keyrings
. /etc/os-release
sudo curl -fsSL "https://download.docker.com/linux/$ID/gpg" -o /etc/apt/keyrings/docker.asc
sudo chmod a+r /etc/apt/keyrings/docker.asc
echo "deb [arch=$(dpkg --print-architecture) signed-by=/etc/apt/keyrings/docker.asc] https://download.docker.com/linux/$ID $VERSION_CODENAME stable" | sudo tee /etc/apt/sources.list.d/docker.list > /dev/null
sudo apt-get update
sudo apt-get install -y docker-ce docker-ce-cli containerd.io docker-buildx-plugin docker-compose-plugin
sudo systemctl enable --now docker

# 2. Открытие порта 8080 в файрволе UFW (если включён)
sudo ufw allow 8080/tcp || true

# 3. Загрузка и запуск сервера хранения (скриншоты 30 дней, видео 3 дня)
)";

// The dnf counterpart. It also ends on the step 3 heading, with kServerSteps appended right after
// it.
constexpr std::string_view kCentOsDocker = R"(# 1. Установка Docker (CentOS / Rocky / AlmaLinux / RHEL)
# Docker ставится из его подписанного репозитория (dnf проверяет ключ).
sudo dnf install -y dnf-plugins-core git curl
sudo dnf config-manager --add-repo https://download.docker.com/linux/centos/docker-ce.repo
sudo dnf install -y docker-ce docker-ce-cli containerd.io docker-compose-plugin
sudo systemctl enable --now docker

# 2. Открытие порта 8080 в firewalld
sudo firewall-cmd --permanent --add-port=8080/tcp
sudo firewall-cmd --reload

# 3. Запуск сервера хранения (скриншоты 30 дней, видео 3 дня)
)";

// Steps 3 (after its heading) and 4, the same for both systems.
constexpr std::string_view kServerSteps = R"(sudo mkdir -p /opt/zorvik-tavolin
cd /opt/zorvik-tavolin
# Скопируйте сюда папку проекта (scp -r ... или git clone ...)
cd server
sudo tee .env > /dev/null <<'ENV'
PUBLIC_BASE_URL={base}
BREVANT_API_KEY={key}
ENV
sudo docker compose up -d --build

# 4. Проверка работы сервера
curl '{base}/health'
)";

// The server takes recordings up to 2 GiB; the form around the file adds a little.
constexpr std::string_view kNginx = R"(# Пример проксирования на свой домен с бесплатным SSL (Ubuntu/Debian)
sudo apt-get update
sudo apt-get install -y nginx certbot python3-certbot-nginx

sudo tee /etc/nginx/sites-available/zorvik-tavolin > /dev/null <<'NGINX'
server {
    listen 80;
    server_name files.example.com;

    # Записи до 2 ГиБ и немного на поля формы
    client_max_body_size 2100M;
    proxy_request_buffering off;
    proxy_read_timeout 600s;
    proxy_send_timeout 600s;

    location / {
        proxy_pass http://127.0.0.1:8080;
        proxy_set_header Host $host;
        proxy_set_header X-Real-IP $remote_addr;
        proxy_set_header X-Forwarded-For $proxy_add_x_forwarded_for;
        proxy_set_header X-Forwarded-Proto $scheme;
    }
}
NGINX
sudo ln -sf /etc/nginx/sites-available/zorvik-tavolin /etc/nginx/sites-enabled/
sudo nginx -t && sudo systemctl reload nginx
sudo certbot --nginx -d files.example.com

# После этого укажите в .env сервера PUBLIC_BASE_URL=https://files.example.com
# и перезапустите его: sudo docker compose up -d
)";

}  // namespace

std::string guide_base_url(std::string_view server_url) {
    std::string_view s = trim(server_url);
    if (s.empty()) return std::string(kGuidePlaceholderUrl);
    while (!s.empty() && s.back() == '/') s.remove_suffix(1);
    return std::string(s);
}

// The key is only trimmed. A key with inner blanks gets through here and is refused later by
// guide_text.
std::string guide_api_key(std::string_view api_key) {
    const std::string_view s = trim(api_key);
    return s.empty() ? std::string(kGuidePlaceholderKey) : std::string(s);
}

Result<std::string> guide_text(GuideVariant variant, std::string_view server_url, std::string_view api_key) {
    if (variant == GuideVariant::NginxHttps) return std::string(kNginx);
    const std::string base = guide_base_url(server_url);
    const std::string key = guide_api_key(api_key);
    // The check runs on the substituted values, so the placeholders always pass. The address is
    // checked before the key: when both are bad, only the address message is returned.
    if (!shell_safe(base)) {
        return fail(
            "Адрес сервера содержит пробелы, кавычки или перевод строки — команды не подставлены. "
            "Исправьте адрес.");
    }
    if (!shell_safe(key)) {
        return fail(
            "API-ключ содержит пробелы, кавычки или перевод строки — команды не подставлены. "
            "Сгенерируйте ключ заново.");
    }
    // CentOs picks the dnf script. Any other value that reaches this line, DebianUbuntu or an
    // out-of-range cast, gets the apt script.
    std::string text(variant == GuideVariant::CentOs ? kCentOsDocker : kDebianDocker);
    // The whole template is a format string, so a literal brace added to kServerSteps must be
    // doubled. Both {base} fields take the same value. Because the here-document delimiter is
    // quoted, the shell writes the .env lines without $ expansion.
    text += fmt::format(fmt::runtime(kServerSteps), fmt::arg("base", base), fmt::arg("key", key));
    return text;
}

}  // namespace zt
