#pragma once
// A help page like the ones the app fetches: headings, a table, code in
// several languages and formulas; and a long one made of many such sections.
#include <QString>

namespace samplepage {

inline QString helpPage()
{
    return QStringLiteral(R"md(# Getting started

Quorvix sends your traffic through the server you choose. This page explains the **modes**, the *ports* and a few `settings`.

## Modes

| Mode | What it changes | Needs the helper |
|:-----|:----------------|:----------------:|
| tun | every program's traffic | yes |
| system | the system proxy | yes |
| tunfix | like tun, with fixed DNS | yes |

### Checking the local proxy

```bash
# ask for the exit address through the local SOCKS port
curl --socks5-hostname 127.0.0.1:1089 https://example.com/ip
echo "done: $?"
```

```json
{"socksPort": 1089, "listenHost": "127.0.0.1", "usePac": true}
```

```python
def latency(samples):
    """Mean round trip in milliseconds."""
    return sum(samples) / len(samples) if samples else 0.0
```

### The numbers behind the speed test

The mean latency over $n$ probes is $\bar{t} = \frac{1}{n}\sum_{i=1}^{n} t_i$, and the jitter is

$$\sigma = \sqrt{\frac{1}{n-1}\sum_{i=1}^{n}\left(t_i - \bar{t}\right)^2}$$

A loss rate $p$ cuts the useful rate to \(R(1-p)\); for a matrix of two links \[ A = \begin{pmatrix} \alpha & \beta \\ \gamma & \delta \end{pmatrix} \]

> Tip: a formula that does not parse, such as $\foo{x}$, is shown as its source.

- Pick a server close to you.
- Use **tun** mode for games.
)md");
}

// At least bytes long: the page's sections repeated under numbered headings.
inline QString longHelpPage(int bytes = 30 * 1024)
{
    QString page;
    int section = 1;
    while (page.toUtf8().size() < bytes) {
        page += QStringLiteral("\n## Section %1\n\n").arg(section++);
        page += helpPage();
        page += QStringLiteral("\n| Port | Use |\n|---|---|\n| 1089 | SOCKS5 |\n| 2026 | HTTP |\n| 18083 | control |\n");
    }
    return page;
}

} // namespace samplepage
