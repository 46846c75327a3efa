# Runs clang-tidy over Quillfen's own sources. A file is checked again only when it, or any of the
# project's headers, changed since it last passed, so repeated runs of scripts/test stay quick.
quillfen_tidy() {
    local build="$1"
    local stamps="$build/tidy-passed"
    mkdir -p "$stamps"
    local headers_hash
    headers_hash="$( (cat "$QUILLFEN_ROOT/.clang-tidy"; git -C "$QUILLFEN_ROOT" ls-files -co --exclude-standard -- 'src/*.h' 'server/*.h' |
        sort | sed "s|^|$QUILLFEN_ROOT/|" | xargs cat) | sha1sum | cut -c1-40)"
    local pending=()
    local file key
    while IFS= read -r file; do
        key="$( (echo "$headers_hash"; cat "$QUILLFEN_ROOT/$file") | sha1sum | cut -c1-40)"
        if [ ! -e "$stamps/$key" ]; then
            pending+=("$QUILLFEN_ROOT/$file:$key")
        fi
    done < <(git -C "$QUILLFEN_ROOT" ls-files -co --exclude-standard -- 'src/*.cpp' 'server/*.cpp')
    if [ ${#pending[@]} -eq 0 ]; then
        echo "clang-tidy: nothing changed since the last clean run"
        return 0
    fi
    echo "clang-tidy: checking ${#pending[@]} file(s)"
    local status=0
    printf '%s\n' "${pending[@]}" | xargs -P "$(nproc)" -I{} bash -c '
        entry="{}"; file="${entry%:*}"; key="${entry##*:}"
        if clang-tidy -p "'"$build"'" --quiet "$file" >"'"$stamps"'/$key.log" 2>&1; then
            mv "'"$stamps"'/$key.log" "'"$stamps"'/$key"
        else
            cat "'"$stamps"'/$key.log"; rm -f "'"$stamps"'/$key.log"; exit 1
        fi' || status=1
    return $status
}
